#include "irc/serveraddress.h"
