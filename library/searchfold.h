#pragma once

#include <QString>

namespace library {

// The form in which tag texts are compared: compatibility-decomposed, combining marks dropped,
// then fully case-folded (ICU), so that "cafe" lies within "Café", "strasse" within "Straße"
// and "fine" within "ﬁne". Characters without a decomposition ("ø", "ł") stay as they are.
QString SearchFold(const QString& text);

} // namespace library
