#pragma once
// The font families installed for this user, as fontconfig knows them.

#include <string>
#include <vector>

namespace kestrane {

// Every family name once, sorted; the configuration is read afresh (FONTCONFIG_FILE and the user's
// fonts count as they are now). Empty when fontconfig cannot load a configuration.
std::vector<std::string> ListFontFamilies();

}  // namespace kestrane
