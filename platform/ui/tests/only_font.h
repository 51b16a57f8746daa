// Tests that change the fonts under laid-out text: this thread's font map is given a font configuration
// that holds one font file, as when fontconfig's configuration is reloaded after fonts were installed or
// removed. Nothing is written: the configuration lives in memory, with fonts already installed.
#pragma once

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <string>

namespace qv::ui::testing {

// The file of the installed font of `family` (the package fonts-dejavu-core has the DejaVu ones); empty
// when fontconfig finds none of that family.
inline std::string font_file(const std::string& family) {
  FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
  FcDefaultSubstitute(wanted);
  FcResult result;
  FcPattern* found = FcFontMatch(nullptr, wanted, &result);
  FcPatternDestroy(wanted);
  std::string out;
  FcChar8 *file = nullptr, *name = nullptr;
  if (found && FcPatternGetString(found, FC_FAMILY, 0, &name) == FcResultMatch &&
      family == reinterpret_cast<const char*>(name) &&
      FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch)
    out = reinterpret_cast<const char*>(file);
  if (found) FcPatternDestroy(found);
  return out;
}

// While it lives, this thread's fonts are the one it was last told to use; then they are as they were.
class OnlyFont {
 public:
  OnlyFont()
      : map_(PANGO_FC_FONT_MAP(pango_cairo_font_map_get_default())),
        was_(pango_fc_font_map_get_config(map_)) {
    if (was_) FcConfigReference(was_);
  }
  ~OnlyFont() {
    pango_fc_font_map_set_config(map_, was_);
    if (was_) FcConfigDestroy(was_);
  }
  OnlyFont(const OnlyFont&) = delete;
  OnlyFont& operator=(const OnlyFont&) = delete;

  // Every family, sans-serif and monospace included, is the font in `file` from now on.
  void use(const std::string& file) {
    FcConfig* config = FcConfigCreate();
    FcConfigBuildFonts(config);  // an empty set of system fonts, beside the one added
    FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()));
    pango_fc_font_map_set_config(map_, config);
    FcConfigDestroy(config);
  }

 private:
  PangoFcFontMap* map_;
  FcConfig* was_;
};

// Two fonts that CI installs (fonts-dejavu-core), one wider than the other: the same text breaks its lines
// differently in them. Empty where a font is missing.
struct TwoFonts {
  std::string wide = font_file("DejaVu Sans Mono");
  std::string narrow = font_file("DejaVu Serif");
  bool found() const { return !wide.empty() && !narrow.empty(); }
};

// `count` words that each occur once, in one paragraph; letters, not digits, since the two fonts' letters
// differ in width more than their digits do.
inline std::string numbered_words(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    s += "termo";
    for (const int d : {676, 26, 1}) s += char('a' + i / d % 26);
    if (i + 1 < count) s += ' ';
  }
  return s;
}

}  // namespace qv::ui::testing
