// The tray icon's pixmaps: ARGB in network order, the badge drawn where the
// tray shows it, and an image that does not decode giving no pixmap at all.
#include <gtest/gtest.h>

#include "desktop/sni.hpp"

namespace sni = kestrune::desktop::sni;

namespace {
std::array<unsigned char, 4> at(const sni::Pixmap& p, int x, int y) {
  const auto* d =
      reinterpret_cast<const unsigned char*>(p.argb.data()) + (static_cast<std::size_t>(y) * p.width + x) * 4;
  return {d[0], d[1], d[2], d[3]};
}
}  // namespace

TEST(TrayIcon, BadgeIsAnOrangeDotInADarkRing) {
  const auto plain = sni::pixmap(false);
  const auto badge = sni::pixmap(true);
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(badge.size(), 1u);
  EXPECT_EQ(plain[0].width, 292);
  EXPECT_EQ(plain[0].argb.size(), 292u * 292u * 4u);
  // r = 23.36, ring to about 27.6, centre (267.64, 24.36).
  using Px = std::array<unsigned char, 4>;
  EXPECT_EQ(at(badge[0], 267, 24), (Px{255, 255, 149, 0}));
  EXPECT_EQ(at(badge[0], 267 - 25, 24), (Px{255, 30, 30, 30}));
  EXPECT_EQ(at(badge[0], 267 - 30, 24), at(plain[0], 267 - 30, 24)) << "outside the ring";
  EXPECT_EQ(at(badge[0], 146, 146), at(plain[0], 146, 146));
  // The plain icon's middle is opaque ink or background: alpha first.
  EXPECT_EQ(at(plain[0], 146, 146)[0], 255);
  EXPECT_EQ(at(plain[0], 0, 0)[0], 0) << "the rounded corner is transparent";
}

TEST(TrayIcon, UndecodableImageGivesNoPixmap) {
  const unsigned char junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_TRUE(sni::pixmap_from_png(junk, true).empty());
}
