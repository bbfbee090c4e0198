// Media views: the file card's download states, the lightbox's handlers and
// the animated image's freeze, with the fake server serving the media.
#include <gtest/gtest.h>

#include <fstream>

#include "api/media_proxy.hpp"
#include "components/markup/animated_img.hpp"
#include "components/markup/file_card.hpp"
#include "components/markup/image_viewer.hpp"
#include "server_fixture.hpp"
#include "support/temp_dir.hpp"
#include "ui/hooks.hpp"

namespace kestrune::components::markup {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using ui::by_class;

// Sizes step by 1024, so 1023 stays in bytes, 1024 turns into "1.0 KB" and 1'572'864 / 1'048'576
// gives "1.5 MB". GB is the largest unit in the table: 5 TiB reads as 5120 GB.
TEST(FileCardText, SizesAndExtensions) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1'572'864, "1.5 MB"}, {5ULL << 40, "5120.0 GB"}};
  for (const auto& c : sizes) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
  // The extension comes back in lower case. An empty one, or one with a space in it, counts as
  // none.
  EXPECT_EQ(save_extension("Report.PDF"), "pdf");
  EXPECT_EQ(save_extension("noext"), std::nullopt);
  EXPECT_EQ(save_extension("a."), std::nullopt);
  EXPECT_EQ(save_extension("a.b c"), std::nullopt);
  // The chosen path gets the offered file's extension only when it has none itself: "/t/out.txt"
  // stays as it is, and the dot that starts ".hidden" does not count as one.
  EXPECT_EQ(with_extension("/t/out", "Report.PDF"), "/t/out.pdf");
  EXPECT_EQ(with_extension("/t/out.txt", "Report.PDF"), "/t/out.txt");
  EXPECT_EQ(with_extension("/t/.hidden", "a.zip"), "/t/.hidden.zip");
  EXPECT_EQ(with_extension("/t/out", "noext"), "/t/out");
  // Only the part after the offered name's last slash is looked at, so "cron.d" adds nothing here,
  // while "a.tar/b.gz" below gives ".gz".
  EXPECT_EQ(with_extension("/t/out", "/etc/cron.d/x"), "/t/out") << "a directory's dot is no extension";
  EXPECT_EQ(with_extension("/t/out", "a.tar/b.gz"), "/t/out.gz");
}

// A media screen whose save dialog answers with a path of the test (or cancels).
class MediaTest : public testing::MarkupServerTest {
 protected:
  // The lambda holds its own reference to the answer pair, so a test may change the dialog's
  // answer before or after mounting. The service goes into the root context before the mount, so
  // the components find it from their first render.
  void mount_with_dialog(ui::Element root) {
    auto answer = answer_;
    dom_.renderer().provide_root_context(SaveDialogService{std::make_shared<const SaveDialogService::Ask>(
        [answer](std::string suggested) -> rt::Task<std::optional<std::filesystem::path>> {
          // The suggested name is recorded even when the dialog then cancels.
          answer->second.push_back(std::move(suggested));
          // An empty path, which is what the pair starts with, means the user cancelled.
          co_return answer->first;
        })});
    mount(std::move(root));
  }
  std::string media(const std::string& path) { return api::media_proxy::media_url(server_.address(), path); }
  // (the path the dialog answers, the names it was offered)
  std::shared_ptr<std::pair<std::optional<std::filesystem::path>, std::vector<std::string>>> answer_ =
      std::make_shared<std::pair<std::optional<std::filesystem::path>, std::vector<std::string>>>();
  testing::TempDir out_;
};

// The whole good path: the size before the click, the dialog, the download, then the place of the
// saved file.
TEST_F(MediaTest, FileCardDownloadsWithProgressThenShowsWhereItSaved) {
  server_.route("GET", "/api/v1/attachments/f.zip", Reply::text(std::string(300'000, 'z')));
  answer_->first = out_.path() / "f.zip";
  mount_with_dialog(
      ui::component(FileCard, FileCardProps{media("/api/v1/attachments/f.zip"), "f.zip", 300'000}));
  const auto card = dom_.get(by_class("file-card"));
  // 300'000 / 1024 is 292.97, shown with one decimal.
  EXPECT_EQ(dom_.text(dom_.get(by_class("file-card-meta"))), "293.0 KB");
  EXPECT_EQ(dom_.attr(card, "title"), "Download f.zip");
  dom_.click(card);
  // The card is looked up again on each poll, and its final class marks the end of the download;
  // the file is examined only after that.
  ASSERT_TRUE(until([&] { return cls_of(dom_.get(by_class("file-card"))) == "file-card saved"; }));
  EXPECT_EQ(answer_->second, std::vector<std::string>{"f.zip"});
  EXPECT_EQ(dom_.text(dom_.get(by_class("file-card-meta"))), "Saved to " + (out_.path() / "f.zip").string());
  // The full length on disk shows that the large body was written to its end, not just its first
  // part.
  EXPECT_EQ(std::filesystem::file_size(out_.path() / "f.zip"), 300'000U);
}

TEST_F(MediaTest, FileCardShowsTheBidiControlsOfItsNameAndOfWhereItSaved) {
  // Drawn plainly, the override makes this read as "invoiceexe.pdf".
  const std::string name = "invoice\u202Efdp.exe";
  // The control character is spelled out as its code point, so the real ending ".exe" stays at the
  // end of what the user reads.
  const std::string shown = "invoice[U+202E]fdp.exe";
  server_.route("GET", "/api/v1/attachments/x", Reply::text("MZ"));
  // The dialog answers with the raw name, so the control character also passes through the path
  // that the card shows after saving.
  answer_->first = out_.path() / name;
  mount_with_dialog(ui::component(FileCard, FileCardProps{media("/api/v1/attachments/x"), name, 2}));
  const auto card = dom_.get(by_class("file-card"));
  EXPECT_EQ(dom_.text(dom_.get(by_class("file-card-name"))), shown);
  EXPECT_EQ(dom_.attr(dom_.get(by_class("file-card-name")), "dir"), "auto");
  EXPECT_EQ(dom_.attr(card, "title"), "Download " + shown);
  dom_.click(card);
  ASSERT_TRUE(until([&] { return cls_of(dom_.get(by_class("file-card"))) == "file-card saved"; }));
  EXPECT_EQ(dom_.text(dom_.get(by_class("file-card-meta"))),
            "Saved to " + out_.path().string() + "/" + shown);
  EXPECT_EQ(dom_.attr(dom_.get(by_class("file-card-path")), "dir"), "auto")
      << "the path is isolated from its sentence";
  EXPECT_TRUE(std::filesystem::exists(out_.path() / name)) << "the file itself keeps the name the user chose";
}

// One card goes through a cancelled dialog and then a failed download, so the cancel must leave it
// ready for another click.
TEST_F(MediaTest, FileCardFailureAndCancel) {
  server_.route("GET", "/api/v1/attachments/gone.txt", Reply::status_only(404));
  mount_with_dialog(ui::component(
      FileCard, FileCardProps{media("/api/v1/attachments/gone.txt"), "gone.txt", std::nullopt}));
  dom_.click(dom_.get(by_class("file-card")));  // cancelled: nothing changes
  settle();
  // Without a known size the card says "File" in place of a number.
  EXPECT_EQ(dom_.text(dom_.get(by_class("file-card-meta"))), "File");
  EXPECT_TRUE(server_.requests().empty() || sent("/api/v1/attachments").empty());
  // The mounted dialog shares this pair, so the new path takes effect without a second mount.
  answer_->first = out_.path() / "gone.txt";
  dom_.click(dom_.get(by_class("file-card")));
  ASSERT_TRUE(until([&] { return cls_of(dom_.get(by_class("file-card"))) == "file-card failed"; }));
  EXPECT_TRUE(dom_.text(dom_.get(by_class("file-card-meta"))).starts_with("Download failed: "));
  // A refused download leaves no empty or partial file under the chosen name.
  EXPECT_FALSE(std::filesystem::exists(out_.path() / "gone.txt"));
}

// The counter is shared, so the test reads what the component's callback counted. Comparing two
// boxes compares the counter's pointer, not its value, so a close does not make the props differ.
struct Box {
  state::AppState state;
  std::string url;
  std::shared_ptr<int> closed;
  bool operator==(const Box&) const = default;
};
// The close callback comes from a hook, which has to run while a component renders, hence this
// host around the lightbox.
ui::Element LightboxHost(const Box& b) {
  auto onclose = ui::use_callback([closed = b.closed] { ++*closed; });
  return ui::component(ImageLightbox, ImageLightboxProps{b.state, b.url, "cat.png", onclose});
}

// The host only counts closes and keeps the lightbox mounted, so several ways of closing can be
// tried on the same one.
TEST_F(MediaTest, LightboxMenuEscapeAndClose) {
  auto closed = std::make_shared<int>(0);
  mount_with_dialog(ui::component(LightboxHost, Box{s, media("/api/v1/attachments/cat.png"), closed}));
  const auto backdrop = dom_.get(by_class("lightbox-backdrop"));
  EXPECT_EQ(dom_.attr(backdrop, "tabindex"), "-1");
  ui::EventData at;
  at.client_x = 412;
  at.client_y = 80.5;
  // The default must be prevented, or the web view's own context menu would open as well.
  const auto fired = dom_.fire(dom_.get(by_class("lightbox-img")), ui::EventKind::contextmenu, at);
  EXPECT_TRUE(fired.default_prevented);
  // The menu opens at the pointer, and the half pixel of 80.5 is kept.
  EXPECT_EQ(dom_.attr(dom_.get(by_class("context-menu")), "style"), "left: 412px; top: 80.5px;");
  dom_.key_down(backdrop, "Escape");  // first closes the menu
  EXPECT_FALSE(shows("context-menu"));
  EXPECT_EQ(*closed, 0);
  dom_.click(dom_.get(by_class("lightbox-img")));  // a click on the image keeps it open
  dom_.click(dom_.get(by_class("lightbox-name")));
  EXPECT_EQ(*closed, 0);
  // With the menu gone, Escape closes the lightbox, and the click on the backdrop closes it again:
  // one count each, two in all.
  dom_.key_down(backdrop, "Escape");
  dom_.click(backdrop);
  EXPECT_EQ(*closed, 2);
}

// The lightbox has no failed state of its own to check here; the error is expected in the shared
// desktop notice.
TEST_F(MediaTest, LightboxSaveFailureGoesToTheNotice) {
  server_.route("GET", "/api/v1/attachments/cat.png", Reply::status_only(500));
  answer_->first = out_.path() / "cat.png";
  mount_with_dialog(
      ui::component(LightboxHost, Box{s, media("/api/v1/attachments/cat.png"), std::make_shared<int>(0)}));
  dom_.click(dom_.get(by_class("lightbox-btn")));
  ASSERT_TRUE(until([&] { return s->desktop.notice.peek().has_value(); }));
  // U+2068 and U+2069 isolate the file name, so a name with right-to-left text cannot reorder the
  // sentence around it.
  EXPECT_TRUE(s->desktop.notice.peek()->starts_with("Couldn't save “\u2068cat.png\u2069”: "))
      << *s->desktop.notice.peek();
}

TEST_F(MediaTest, AnimatedImageFreezesAfterThreeLoops) {
  // A two-frame GIF of 0 and 5 hundredths: one loop is 150 ms.
  std::string gif = "GIF89a";
  // The lengths are given because the bytes contain zeros, at which a string made from a plain
  // literal would end.
  gif += std::string("\x01\x00\x01\x00\x80\x00\x00", 7) + std::string(6, '\0');
  for (int i = 0; i < 2; ++i) {
    // i * 5 writes the two delays, 0 and 5. As a loop lasts 150 ms and the second frame 50 ms of
    // it, the zero delay counts as 100 ms.
    gif += std::string("\x21\xF9\x04\x00", 4) + static_cast<char>(i * 5) + std::string("\x00\x00\x00", 3);
    gif +=
        std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) + std::string("\x02\x02\x44\x01\x00", 5);
  }
  gif += "\x3B";
  server_.route("GET", "/api/v1/attachments/a.gif", Reply::text(gif));
  bool froze = false;
  // The test answers this script in place of a page, and the flag tells the polling below that the
  // component got as far as freezing.
  dom_.on_script("naturalWidth", [&](ui::PageScript& sc) {
    froze = true;
    sc.finish(ui::Json(true));
  });
  // The image freezes although animated is false, so a GIF address does not depend on that flag.
  mount(ui::component(AnimatedImg, AnimatedImgProps{.src = media("/api/v1/attachments/a.gif"),
                                                    .class_ = "attachment-img",
                                                    .loading = std::nullopt,
                                                    .onload = std::nullopt,
                                                    .onerror = std::nullopt,
                                                    .animated = false}));
  // The load event is fired by hand, as there is no real page here to load the picture.
  dom_.fire(dom_.get(ui::by_tag("img")), ui::EventKind::load, {});
  // Time moves only by the test's clock, 50 ms a poll. Three loops of 150 ms make 450 ms, which is
  // nine steps once the timer runs, with no real waiting for it.
  ASSERT_TRUE(until([&] {
    clock_->advance(50ms);
    return froze;
  }));
  // The image stays in the page, hidden by a class, while the canvas shows the still frame.
  EXPECT_EQ(cls_of(dom_.get(ui::by_tag("img"))), "attachment-img anim-img-hidden");
  EXPECT_EQ(cls_of(dom_.get(ui::by_tag("canvas"))), "anim-img-frame");
  // Hovering takes the hiding class off again, so the moving image is back.
  dom_.fire(dom_.get(by_class("anim-img")), ui::EventKind::mouseenter, {});
  EXPECT_EQ(cls_of(dom_.get(ui::by_tag("img"))), "attachment-img");
}

// The parameters are taken by value because the coroutine may run on after the caller's strings
// are gone. The outer optional says whether the answer has come; the inner one is the answer,
// empty when there is no loop to time.
rt::Task<void> detect(std::string src, bool animated,
                      std::shared_ptr<std::optional<std::optional<std::uint64_t>>> out) {
  *out = co_await animation_loop_ms(std::move(src), animated);
}

TEST_F(MediaTest, ExternalAndStillImagesAreNeverFetched) {
  // The first address is marked animated but lies outside the test server; the second is on the
  // server but is a still picture. Either reason alone must rule out the fetch.
  for (auto [src, animated] : {std::pair<std::string, bool>{"https://127.0.0.1:1/x.gif", true},
                               {media("/api/v1/attachments/still.png"), false}}) {
    auto answer = std::make_shared<std::optional<std::optional<std::uint64_t>>>();
    rt::spawn(detect(src, animated, answer)).detach();
    ASSERT_TRUE(until([&] { return answer->has_value(); }));
    // The two stars go through the pointer and the outer optional, leaving the answer itself.
    EXPECT_EQ(**answer, std::nullopt);
  }
  EXPECT_TRUE(server_.requests().empty() || sent("/api/v1/attachments").empty());
}

}  // namespace
}  // namespace kestrune::components::markup

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <future>

#include "components/markup/avatar_tint_lookup.hpp"

namespace kestrune::components::markup {
namespace {

// A PNG of one colour, made with the decoder's own library.
std::string png(int w, int h, std::uint32_t rgba) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  // The colour is read as 0xRRGGBBAA, so the lowest byte is the opacity: 0xff0000ff is solid red
  // and 0xff000000 is fully transparent.
  gdk_pixbuf_fill(pb, rgba);
  gchar* buf = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", nullptr, nullptr));
  // The copy needs the size because a PNG contains zero bytes. It is made before g_free, since the
  // buffer belongs to the caller and has to be freed here.
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

// Writes v with its highest byte first, as PNG stores its numbers: 20000, or 0x4E20, becomes 00 00
// 4E 20. It overwrites in place, so the string must already reach at + 4.
void put32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// The CRC-32 that closes each PNG chunk, worked out bit by bit. The bytes are read as unsigned,
// since a negative char would spread its sign into the upper bits.
std::uint32_t png_crc(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the constant is
    // mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

// A chunk is its length, type, data and CRC. The length counts the data alone, while the CRC
// covers type and data.
void add_chunk(std::string& out, std::string_view type, std::string_view data) {
  std::string chunk(4, '\0');
  put32(chunk, 0, static_cast<std::uint32_t>(data.size()));
  chunk.append(type).append(data);
  chunk += std::string(4, '\0');
  // The range skips the 4 length bytes in front and the 4 CRC bytes at the end. For IHDR with its
  // 13 bytes of data the chunk is 25 long and the CRC covers 17.
  put32(chunk, chunk.size() - 4, png_crc(std::string_view(chunk).substr(4, chunk.size() - 8)));
  out += chunk;
}

// An opaque PNG of one RGB colour at any size: one bit per pixel, every bit
// naming the palette's one colour, so 8000 x 8000 pixels fit in 8 KB.
std::string solid_png(std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // Thirteen zero bytes, so the fields that are not set below stay at 0.
  std::string ihdr(13, '\0');
  put32(ihdr, 0, w);
  put32(ihdr, 4, h);
  ihdr[8] = 1;  // bits per pixel
  ihdr[9] = 3;  // palette
  add_chunk(out, "IHDR", ihdr);
  const char colour[] = {static_cast<char>(rgb >> 16), static_cast<char>(rgb >> 8), static_cast<char>(rgb)};
  add_chunk(out, "PLTE", std::string_view(colour, 3));
  // PNG wants its pixel data as a zlib stream, not as gzip or raw deflate.
  GZlibCompressor* zlib = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
  std::string compressed;
  std::vector<char> buffer(1 << 16);
  // The width is rounded up to whole bytes and one filter byte goes in front: 2049 pixels take 257
  // bytes, so the row is 258 long.
  const std::string row(1 + (std::size_t{w} + 7) / 8, '\0');  // no filter, palette entry 0
  // One row string is fed h times, so the unpacked picture is never in memory as a whole. The
  // height must be at least 1, as only the last row ends the stream.
  for (std::uint32_t y = 0; y < h; ++y) {
    const bool last = y + 1 == h;
    std::string_view in = row;
    // One call may take part of the row or fill the buffer, so it repeats with what is left.
    // Ordinary rows end once they are taken in; the last one goes on until the compressor reports
    // that it has finished.
    while (true) {
      gsize read = 0, written = 0;
      const auto result = g_converter_convert(
          G_CONVERTER(zlib), in.data(), in.size(), buffer.data(), buffer.size(),
          last ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, nullptr);
      EXPECT_NE(result, G_CONVERTER_ERROR);
      compressed.append(buffer.data(), written);
      in.remove_prefix(read);
      // The expectation above does not stop the test, so an error has to leave the loop here or it
      // could spin forever.
      if (result == G_CONVERTER_ERROR || result == G_CONVERTER_FINISHED || (!last && in.empty())) break;
    }
  }
  g_object_unref(zlib);
  add_chunk(out, "IDAT", compressed);
  add_chunk(out, "IEND", "");
  return out;
}

TEST(AvatarLookOfImage, TintsColourfulAvatarsOnly) {
  const auto red = look_of_image(png(8, 8, 0xff0000ff));
  ASSERT_TRUE(red);
  EXPECT_TRUE(red->is_static);
  ASSERT_TRUE(red->tint);
  // Seven characters, as long as "#rrggbb".
  EXPECT_EQ(red->tint->size(), 7U);
  // White still gives a look, with a backdrop but no tint.
  const auto white = look_of_image(png(8, 8, 0xffffffff));
  ASSERT_TRUE(white);
  EXPECT_EQ(white->tint, std::nullopt);
  EXPECT_NEAR(white->backdrop_opacity, 0.12F, 1e-4);
  const auto clear = look_of_image(png(8, 8, 0xff000000));  // alpha 0
  ASSERT_TRUE(clear);
  EXPECT_FLOAT_EQ(clear->backdrop_opacity, 0.28F);
  EXPECT_EQ(look_of_image("not an image"), std::nullopt);
  // 524'289 is 512 x 1024 + 1, a single byte over the limit.
  EXPECT_EQ(look_of_image(std::string(524'289, 'x')), std::nullopt);  // over 512 KiB
}

TEST(AvatarLookOfImage, RefusesHugeCanvasesBeforeDecoding) {
  // A valid PNG header announcing 20000 x 20000 pixels (400 megapixels).
  std::string p = png(1, 1, 0xff0000ff);
  // The width starts at byte 16, after the 8-byte signature, the chunk's length and its type; the
  // height follows at 20.
  put32(p, 16, 20000);
  put32(p, 20, 20000);
  // This comes after both size changes, because the CRC covers them: 4 type bytes from offset 12
  // and 13 data bytes, stored at 29. With the old CRC the header would be broken, and a refusal
  // would say nothing about the size.
  put32(p, 29, png_crc(std::string_view(p).substr(12, 17)));  // the IHDR chunk's CRC
  EXPECT_EQ(look_of_image(p), std::nullopt);
}

TEST(AvatarLookOfImage, DecodesLargePicturesSmallAndRefusesBombs) {
  const auto red = look_of_image(png(8, 8, 0xff0000ff));
  ASSERT_TRUE(red && red->tint);
  // Pictures over 256 on a side shrink by their longer side: 1024 x 256 is divided by 4, and 3 x
  // 2000 would come to 0.38 wide, which is raised to 1.
  struct Case {
    std::uint32_t w, h;
    DecodedSize decoded;  // {0, 0}: refused
  } cases[] = {
      {64, 64, {64, 64}},        // an ordinary avatar: every pixel counted
      {256, 256, {256, 256}},    // at the decoding size
      {1024, 1024, {256, 256}},  // scaled down as it decodes
      {1024, 256, {256, 64}},    // keeps its shape
      {3, 2000, {1, 256}},       // never to nothing
      {2048, 2048, {256, 256}},  // the largest picture taken
      {2049, 2048, {0, 0}},      // one column more is refused
      {8000, 8000, {0, 0}},      // 64 megapixels in a small file
  };
  for (const auto& c : cases) {
    const std::string file = solid_png(c.w, c.h, 0xff0000);
    // The file stays within the byte limit, so a refusal below comes from the picture's
    // dimensions.
    ASSERT_LE(file.size(), 524'288U) << c.w << "x" << c.h;
    // Neither a real size nor the {0, 0} of a refusal, so the comparison also shows that the call
    // filled it in.
    DecodedSize decoded{-1, -1};
    const auto look = look_of_image(file, &decoded);
    EXPECT_EQ(decoded, c.decoded) << c.w << "x" << c.h;
    if (c.decoded.width == 0) {
      EXPECT_EQ(look, std::nullopt) << c.w << "x" << c.h;
    } else {
      EXPECT_EQ(look, red) << c.w << "x" << c.h << ": a solid picture has the same look at any size";
    }
  }
}

// An avatar server whose decoder is the test's: it sees on which thread it
// runs and can be held until the test lets it go.
class AvatarLookFor : public MediaTest {
 protected:
  AvatarLookFor() { server_.route("GET", "/api/v1/users/*/avatar", Reply::text(png(8, 8, 0xff0000ff))); }

  // The counters are atomic because the decoder runs on a worker while the test reads them. The
  // shared future lets more than one decode wait for the same release, and it must be declared
  // after the promise it is made from.
  struct Decoder {
    std::atomic<int> calls{0};
    std::atomic<int> on_ui_thread{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
  };
  detail::Decode decoder(std::shared_ptr<Decoder> d) {
    // The lambda keeps the decoder's state alive for a worker that outlasts the test. It counts
    // before it waits, so the test can see that a decode has begun, and the ten-second bound keeps
    // a test that failed early from blocking the worker for good.
    return [d](std::string_view encoded) {
      ++d->calls;
      if (rt::is_ui_thread()) ++d->on_ui_thread;
      (void)d->released.wait_for(std::chrono::seconds(10));
      return look_of_image(encoded);
    };
  }
  // Static and with parameters by value, so a detached task needs nothing from the fixture. As in
  // detect, the outer optional means answered and the inner one holds the look, if there is one.
  static rt::Task<void> ask(detail::Decode decode, std::string url,
                            std::shared_ptr<std::optional<std::optional<AvatarLook>>> out) {
    *out = co_await detail::look_for(std::move(url), std::move(decode));
  }
};

TEST_F(AvatarLookFor, DecodesOnceOffTheUiThreadForEveryCallOfAUrl) {
  auto d = std::make_shared<Decoder>();
  const std::string url = media("/api/v1/users/u1/avatar?v=1");
  std::vector<std::shared_ptr<std::optional<std::optional<AvatarLook>>>> answers;
  // All three calls start before the first decode is let go, so the later two have to join the
  // lookup already under way.
  for (int i = 0; i < 3; ++i) {
    answers.push_back(std::make_shared<std::optional<std::optional<AvatarLook>>>());
    rt::spawn(ask(decoder(d), url, answers.back())).detach();
  }
  // The UI loop keeps running while the decode is held on its worker.
  ASSERT_TRUE(until([&] { return d->calls.load() == 1; }));
  // Gives the two waiting calls every chance to start a decode or to answer too early.
  rt::run_until_idle();
  for (const auto& a : answers) EXPECT_FALSE(a->has_value());
  d->release.set_value();
  ASSERT_TRUE(until([&] { return std::ranges::all_of(answers, [](auto& a) { return a->has_value(); }); }));
  const auto expected = look_of_image(png(8, 8, 0xff0000ff));
  for (const auto& a : answers) EXPECT_EQ(**a, expected);
  EXPECT_EQ(d->calls.load(), 1) << "one decode for the three calls";
  EXPECT_EQ(d->on_ui_thread.load(), 0);
  EXPECT_EQ(sent("/api/v1/users/u1/avatar").size(), 1U);
  // The answer is kept: a later call neither fetches nor decodes.
  auto again = std::make_shared<std::optional<std::optional<AvatarLook>>>();
  // The decoder is released by now, so a second decode would finish at once and show up as a count
  // of 2.
  rt::spawn(ask(decoder(d), url, again)).detach();
  ASSERT_TRUE(until([&] { return again->has_value(); }));
  EXPECT_EQ(**again, expected);
  EXPECT_EQ(d->calls.load(), 1);
  EXPECT_EQ(sent("/api/v1/users/u1/avatar").size(), 1U);
}

TEST_F(AvatarLookFor, AWaitingCallTakesOverALookupThatWasGivenUp) {
  auto d = std::make_shared<Decoder>();
  // Released in advance: this test is about the fetch, so the decode should not wait.
  d->release.set_value();
  // The first fetch never answers; its lookup is given up (its screen went away).
  auto fetches = std::make_shared<std::atomic<int>>(0);
  // Only the first fetch hangs. The second call can get its answer only by sending a fetch of its
  // own.
  server_.route("GET", "/api/v1/users/u2/avatar", [fetches](const testing::Request&) {
    return ++*fetches == 1 ? Reply::hang() : Reply::text(png(8, 8, 0xff0000ff));
  });
  const std::string url = media("/api/v1/users/u2/avatar?v=7");
  auto first = std::make_shared<std::optional<std::optional<AvatarLook>>>();
  auto second = std::make_shared<std::optional<std::optional<AvatarLook>>>();
  // This task is kept instead of detached, so that it can be cancelled below.
  auto leader = rt::spawn(ask(decoder(d), url, first));
  rt::spawn(ask(decoder(d), url, second)).detach();
  // The cancel must hit a lookup whose request is already out, with the second call waiting on it.
  ASSERT_TRUE(until([&] { return !sent("/api/v1/users/u2/avatar").empty(); }));
  leader.cancel();
  ASSERT_TRUE(until([&] { return second->has_value(); }));
  EXPECT_EQ(**second, look_of_image(png(8, 8, 0xff0000ff)));
  // The cancelled coroutine never gets to write its answer.
  EXPECT_FALSE(first->has_value());
}

}  // namespace
}  // namespace kestrune::components::markup
