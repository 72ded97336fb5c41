/*
 * Copies an RGBA picture into a GdkPixbuf that does not depend on the source's lifetime.
 */
#include "shell/linux/pixbuf.hpp"

namespace qorv_vantora::linux_desktop {

GObjectPtr<GdkPixbuf> pixbuf_of(const shell::RgbaImage& image) {
  // A 2 × 2 picture must hold exactly 16 bytes; starting from size_t keeps the product from
  // wrapping at 32 bits.
  if (image.rgba.empty() || image.rgba.size() != size_t{image.width} * image.height * 4) return nullptr;
  GBytes* pixels = g_bytes_new(image.rgba.data(), image.rgba.size());
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                         static_cast<int>(image.width),
                                                         static_cast<int>(image.height),
                                                         static_cast<int>(image.width * 4)));
  // The pixbuf holds its own reference.
  g_bytes_unref(pixels);
  return pixbuf;
}

}  // namespace qorv_vantora::linux_desktop
