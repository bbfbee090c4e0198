/*
 * Finds fonts and serves them to the page. User fonts live in one directory: scan lists the files
 * there with the family, weight and style that FreeType reads from them, and handle_asset later
 * sends a file by name. Both apply the same file name rule, so a listed name is also one that can
 * be requested. Installed families come separately, as names only, from fontconfig. Built-in fonts
 * are looked up among the embedded assets and never touch the disk.
 */
#include "settings/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/ascii.hpp"
#include "base/assets.hpp"
#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/unicode_text.hpp"

namespace kestrune::settings::fonts {

namespace {

constexpr std::string_view kNotFoundType = "text/plain";
// Large enough for the biggest single CJK fonts; a file past it is no font to serve whole.
constexpr std::size_t kMaxFontBytes = 64 * 1024 * 1024;

// Null and blank names both count as no name.
std::optional<std::string> usable_family(const char* name) {
  if (name == nullptr) return std::nullopt;
  std::string_view trimmed = base::unicode::trim(name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Owns one FreeType instance; a null handle means it failed to start. Copying is disabled because
// two owners would release the same handle. It must outlive its faces, since FT_Done_FreeType
// destroys those too.
struct FreeTypeLibrary {
  FT_Library handle = nullptr;
  FreeTypeLibrary() {
    if (FT_Init_FreeType(&handle) != 0) handle = nullptr;
  }
  FreeTypeLibrary(const FreeTypeLibrary&) = delete;
  FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
  ~FreeTypeLibrary() {
    if (handle) FT_Done_FreeType(handle);
  }
};

// The face's first family name from its name table: the typographic family
// (ID 16) before the plain family (ID 1), an English Windows entry before any
// other Unicode one before a Mac Roman one. FreeType's own family_name turns
// every non-Latin-1 character into "?", so the table is read directly.
std::optional<std::string> first_family(FT_Face face) {
  // Formats such as Type 1 have no name table, so FreeType's own name is all there is.
  if (!FT_IS_SFNT(face))
    return face->family_name ? std::optional<std::string>(face->family_name) : std::nullopt;
  // A lower rank is better, and -1 marks an encoding that is not decoded here.
  auto rank = [](const FT_SfntName& n) -> int {
    if (n.platform_id == TT_PLATFORM_MICROSOFT &&
        (n.encoding_id == TT_MS_ID_UNICODE_CS || n.encoding_id == TT_MS_ID_UCS_4))
      return n.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES ? 0 : 1;
    if (n.platform_id == TT_PLATFORM_APPLE_UNICODE) return 2;
    if (n.platform_id == TT_PLATFORM_MACINTOSH && n.encoding_id == TT_MAC_ID_ROMAN) return 3;
    return -1;
  };
  // The typographic family gets a full pass first: a font with "Foo Light" under ID 1 and "Foo"
  // under ID 16 is listed as "Foo", together with its other weights.
  for (FT_UShort wanted : {FT_UShort{TT_NAME_ID_TYPOGRAPHIC_FAMILY}, FT_UShort{TT_NAME_ID_FONT_FAMILY}}) {
    std::optional<FT_SfntName> best;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
      FT_SfntName name;
      if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != wanted || rank(name) < 0) continue;
      // Strictly lower, so the first of several equally ranked entries stays.
      if (!best || rank(name) < rank(*best)) best = name;
    }
    if (!best) continue;
    const char* raw = reinterpret_cast<const char*>(best->string);
    if (best->platform_id == TT_PLATFORM_MACINTOSH) {
      return std::string(raw, best->string_len);  // Mac Roman: ASCII in practice
    }
    std::u16string utf16;
    // Name table text is big-endian UTF-16 without a terminator: bytes 0x00 0x41 are "A". The
    // bound drops an odd last byte.
    for (FT_UInt i = 0; i + 1 < best->string_len; i += 2)
      utf16.push_back(static_cast<char16_t>((best->string[i] << 8) | best->string[i + 1]));
    return base::unicode::utf8_of_utf16(utf16);
  }
  return std::nullopt;
}

std::vector<std::string> families_of(FcConfig* config) {
  std::vector<std::string> names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  if (set != nullptr) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      // Index 0 takes the first name of a font that has several, such as translated ones.
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch) continue;
      // The string belongs to the pattern, so it is copied before the set is destroyed below.
      auto name = usable_family(reinterpret_cast<const char*>(family));
      if (name && !name->starts_with('.')) names.push_back(std::move(*name));
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  // Faces of one family can yield the same name, and unique removes only neighbours, so the sort
  // must come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Without HOME only the two system directories remain.
std::vector<std::filesystem::path> usual_font_dirs() {
  std::vector<std::filesystem::path> dirs = {"/usr/share/fonts", "/usr/local/share/fonts"};
  if (const char* home = std::getenv("HOME")) {
    dirs.push_back(std::filesystem::path(home) / ".local/share/fonts");
    dirs.push_back(std::filesystem::path(home) / ".fonts");
  }
  return dirs;
}

}  // namespace

// Only names in BUILTIN reach the asset lookup, so a request cannot name some other embedded
// asset. An entry whose asset is absent gives none as well.
std::optional<std::span<const unsigned char>> builtin_bytes(std::string_view file_name) {
  for (const BuiltinFont& font : BUILTIN) {
    if (font.file_name != file_name) continue;
    std::string path = "fonts/";
    path += file_name;
    if (auto asset = base::assets::find(path)) return asset->bytes;
  }
  return std::nullopt;
}

// With no slash allowed and no leading dot, the name stays inside the directory it is joined to.
// "Inter-Bold.TTF" passes; "My Font.ttf" fails for its space and "a/b.ttf" for its slash.
bool valid_file_name(std::string_view name) {
  if (name.empty() || name.starts_with('.') || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  return base::ascii::iends_with(name, ".ttf") || base::ascii::iends_with(name, ".otf");
}

// None when the file cannot be read, is no font FreeType opens, or has no usable family name. Only
// the first face in the file is looked at.
std::optional<FaceInfo> describe(const std::filesystem::path& path) {
  FreeTypeLibrary library;
  if (library.handle == nullptr) return std::nullopt;
  // Read through the shared loader rather than by FreeType itself, so a FIFO
  // or an endless file named like a font cannot stall the scan.
  auto bytes = base::files::read(path, kMaxFontBytes);
  if (!bytes) return std::nullopt;
  FT_Face face = nullptr;
  // FreeType reads from this buffer for as long as the face exists and does not copy it. Library
  // and bytes are declared before the owner below, so the face is released first.
  if (FT_New_Memory_Face(library.handle, reinterpret_cast<const FT_Byte*>(bytes->data()),
                         static_cast<FT_Long>(bytes->size()), 0, &face) != 0)
    return std::nullopt;
  std::unique_ptr<FT_FaceRec_, decltype(&FT_Done_Face)> owned(face, &FT_Done_Face);

  auto name = first_family(face);
  auto family = name ? usable_family(name->c_str()) : std::nullopt;
  if (!family) return std::nullopt;
  FaceInfo info{.family = std::move(*family), .weight = 400, .italic = false};
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // FreeType marks a missing OS/2 table with version 0xFFFF. Without the table, weight can only be
  // 400 or 700, from the bold flag.
  if (os2 != nullptr && os2->version != 0xFFFF) {
    info.weight = os2->usWeightClass;
    constexpr FT_UShort kItalic = 1, kOblique = 1 << 9;
    // Oblique faces count as italic too.
    info.italic = (os2->fsSelection & (kItalic | kOblique)) != 0;
  } else if (face->style_flags & FT_STYLE_FLAG_BOLD) {
    info.weight = 700;
  }
  info.italic = info.italic || (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  return info;
}

std::filesystem::path user_fonts_dir() { return base::config_dir() / "fonts"; }

std::vector<FontFile> scan() {
  std::vector<FontFile> found;
  std::error_code ec;
  // A missing directory sets ec, so the loop does not run and the result is empty. An error midway
  // ends the scan but keeps the fonts found so far.
  std::filesystem::directory_iterator it(user_fonts_dir(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Valid names are plain ASCII, so this also leaves out names that are not UTF-8.
    const std::string name = it->path().filename().native();
    if (!valid_file_name(name)) continue;
    auto face = describe(it->path());
    if (!face) continue;
    found.push_back({.file_name = name,
                     .family = std::move(face->family),
                     .weight = face->weight,
                     .italic = face->italic});
  }
  std::vector<std::pair<std::string, FontFile>> keyed;
  keyed.reserve(found.size());
  // Lowercases each family once rather than in every comparison, so "arial" and "Arial" sort
  // together. The key is its own string, made before the font is moved in.
  for (FontFile& f : found) keyed.emplace_back(base::unicode::lower(f.family), std::move(f));
  // Within a family the lighter weight comes first; equal weights, such as regular and italic at
  // 400, keep the directory's order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.weight < b.second.weight;
  });
  std::vector<FontFile> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, f] : keyed) sorted.push_back(std::move(f));
  return sorted;
}

std::vector<std::string> families_in(std::span<const std::filesystem::path> dirs) {
  // A new configuration starts empty, so the result covers only the given directories and not the
  // system's setup.
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return {};
  for (const auto& dir : dirs) FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(dir.c_str()));
  std::vector<std::string> names = families_of(config);
  FcConfigDestroy(config);
  return names;
}

// Computed on the first call and kept for the life of the process, so fonts installed later do not
// appear. If fontconfig cannot load its configuration, the usual directories are searched instead.
const std::vector<std::string>& system_families() {
  static const std::vector<std::string> FAMILIES = [] {
    if (FcConfig* config = FcInitLoadConfigAndFonts()) {
      std::vector<std::string> names = families_of(config);
      FcConfigDestroy(config);
      return names;
    }
    const auto dirs = usual_font_dirs();
    return families_in(dirs);
  }();
  return FAMILIES;
}

// Returns the name with its quotes. Characters that could end the string or the rule around it are
// dropped, not escaped: A"B;C becomes "ABC".
std::string css_string(std::string_view family) {
  std::string out = "\"";
  for (std::size_t i = 0; i < family.size();) {
    const std::size_t start = i;
    // Moves i past the character itself, which is why the loop has no increment; the original
    // bytes are then copied from start to i.
    const base::unicode::CodePoint c = base::unicode::next_code_point(family, i);
    if (c < 0) continue;  // a broken byte sequence never reaches the stylesheet
    // Control characters go as well; a raw newline would end a CSS string early.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) continue;
    if (c == '"' || c == ';' || c == '<' || c == '>' || c == '\\' || c == '{' || c == '}') continue;
    out.append(family.substr(start, i - start));
  }
  out += '"';
  return out;
}

void handle_asset(const base::scheme::Request& request, base::scheme::Responder responder,
                  const RunBlocking& run_blocking) {
  const std::string path = request.path();
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  // This branch always answers, so an unknown built-in name gives 404 and never falls through to
  // the user's directory.
  if (path.find("/builtin/") != std::string::npos) {
    if (auto bytes = builtin_bytes(name)) {
      responder.respond(200, "font/woff2",
                        std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } else {
      responder.respond(404, kNotFoundType, "");
    }
    return;
  }
  if (!valid_file_name(name)) {
    responder.respond(404, kNotFoundType, "");
    return;
  }
  const std::string_view type = base::ascii::iends_with(name, ".otf") ? "font/otf" : "font/ttf";
  // Reading from disk may be slow, so it is handed to run_blocking. The task may outlive this
  // call: it owns a copy of the name and the responder, while type views a string literal. A file
  // deleted since the scan gives 404.
  run_blocking([name, type, responder = std::move(responder)]() mutable {
    auto bytes = base::files::read(user_fonts_dir() / name, kMaxFontBytes);
    if (bytes)
      responder.respond(200, type, std::move(*bytes));
    else
      responder.respond(404, kNotFoundType, "");
  });
}

base::scheme::Handler asset_handler(RunBlocking run_blocking) {
  // The handler owns the runner, because handle_asset only borrows it by reference.
  return [run = std::move(run_blocking)](const base::scheme::Request& request,
                                         base::scheme::Responder responder) {
    handle_asset(request, std::move(responder), run);
  };
}

}  // namespace kestrune::settings::fonts
