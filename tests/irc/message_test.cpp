#include "irc/message.h"
