/*
 * Turns a file path into the pixels of the icon the current GTK theme gives it. The lookup tries
 * the file's own icon, then one guessed from its name, then generic names, and stops at the first
 * that loads. The winning pixbuf is copied out as packed RGBA rows, so the result holds no GTK
 * object.
 */
#include <gtk/gtk.h>

#include "qv/sys/file_icons.h"

namespace qv::sys {
namespace {

// Owns one reference and drops it at scope end. Assigning p releases nothing, so p may be set
// later only while it is null.
template <class T>
struct GUnref {
  T* p = nullptr;
  ~GUnref() {
    if (p) g_object_unref(p);
  }
};

std::optional<IconPixels> pixels_of(GdkPixbuf* pixbuf) {
  GUnref<GdkPixbuf> rgba{gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0)};
  if (!rgba.p || gdk_pixbuf_get_bits_per_sample(rgba.p) != 8) return std::nullopt;
  IconPixels out{gdk_pixbuf_get_width(rgba.p), gdk_pixbuf_get_height(rgba.p), {}};
  const int stride = gdk_pixbuf_get_rowstride(rgba.p);
  const guchar* bytes = gdk_pixbuf_read_pixels(rgba.p);
  out.rgba.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
  // Rows are copied singly because the stride can exceed the pixel bytes: a width of 3 takes 12
  // bytes of a 16-byte stride and skips the other 4.
  for (int y = 0; y < out.height; ++y)
    out.rgba.insert(out.rgba.end(), bytes + y * stride, bytes + y * stride + out.width * 4);
  return out;
}

// The theme's drawing of `icon` at `size`, forced to that size.
GdkPixbuf* load(GtkIconTheme* theme, GIcon* icon, int size) {
  if (!icon) return nullptr;
  GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme, icon, size, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return nullptr;
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
  g_object_unref(info);
  return pixbuf;
}

class GtkFileIcons final : public FileIcons {
 protected:
  std::optional<IconPixels> icon_impl(const std::filesystem::path& file, int size) override {
    if (size <= 0) return std::nullopt;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    GUnref<GFile> gfile{g_file_new_for_path(file.c_str())};
    GUnref<GFileInfo> info{
        g_file_query_info(gfile.p, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr)};
    // The icon is borrowed from info, so it gets no wrapper of its own, unlike the new references
    // made further down.
    GUnref<GdkPixbuf> pixbuf{load(theme, info.p ? g_file_info_get_icon(info.p) : nullptr, size)};
    if (!pixbuf.p) {
      // A file that is gone (or unreadable) still has a type by its name.
      gchar* type = g_content_type_guess(file.filename().c_str(), nullptr, 0, nullptr);
      GUnref<GIcon> by_type{type ? g_content_type_get_icon(type) : nullptr};
      g_free(type);
      pixbuf.p = load(theme, by_type.p, size);
    }
    for (const char* generic : {"text-x-generic", "application-x-generic", "unknown"}) {
      if (pixbuf.p) break;
      GUnref<GIcon> icon{g_themed_icon_new(generic)};
      pixbuf.p = load(theme, icon.p, size);
    }
    if (!pixbuf.p) return std::nullopt;
    return pixels_of(pixbuf.p);
  }
};

}  // namespace

std::unique_ptr<FileIcons> make_gtk_file_icons() {
  return std::make_unique<GtkFileIcons>();
}

}  // namespace qv::sys
