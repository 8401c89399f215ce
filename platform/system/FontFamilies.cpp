/*
 * Lists installed font family names through fontconfig, from a configuration loaded afresh on each
 * call, sorted and without duplicates; each fontconfig object is freed by a deleter chosen by its
 * type.
 */
#include "platform/system/FontFamilies.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

namespace kestrane {

namespace {

// One overloaded deleter serves every FcPtr<T>, calling the destroy function that matches T.
struct TFcFree {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
  void operator()(FcObjectSet* objects) const { FcObjectSetDestroy(objects); }
  void operator()(FcFontSet* fonts) const { FcFontSetDestroy(fonts); }
};
template <class T>
using FcPtr = std::unique_ptr<T, TFcFree>;

}  // namespace

std::vector<std::string> ListFontFamilies() {
  // A new configuration instead of the default, so fonts installed since start-up are seen.
  FcPtr<FcConfig> config(FcInitLoadConfigAndFonts());
  if (!config) return {};
  FcPtr<FcPattern> pattern(FcPatternCreate());
  // The empty pattern matches every font; only the family property is fetched.
  FcPtr<FcObjectSet> objects(FcObjectSetBuild(FC_FAMILY, nullptr));
  if (!pattern || !objects) return {};
  FcPtr<FcFontSet> fonts(FcFontList(config.get(), pattern.get(), objects.get()));
  if (!fonts) return {};
  std::vector<std::string> families;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* family = nullptr;
    // A face names its family in several languages; the first name is the one it is known by.
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family != nullptr) {
      families.emplace_back(reinterpret_cast<const char*>(family));
    }
  }
  // Several faces share one family, so sorting then unique keeps each name once.
  std::sort(families.begin(), families.end());
  families.erase(std::unique(families.begin(), families.end()), families.end());
  return families;
}

}  // namespace kestrane
