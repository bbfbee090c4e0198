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

TEST(FileCardText, SizesAndExtensions) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1'572'864, "1.5 MB"}, {5ULL << 40, "5120.0 GB"}};
  for (const auto& c : sizes) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(save_extension("Report.PDF"), "pdf");
  EXPECT_EQ(save_extension("noext"), std::nullopt);
  EXPECT_EQ(save_extension("a."), std::nullopt);
  EXPECT_EQ(save_extension("a.b c"), std::nullopt);
  EXPECT_EQ(with_extension("/t/out", "Report.PDF"), "/t/out.pdf");
  EXPECT_EQ(with_extension("/t/out.txt", "Report.PDF"), "/t/out.txt");
  EXPECT_EQ(with_extension("/t/.hidden", "a.zip"), "/t/.hidden.zip");
  EXPECT_EQ(with_extension("/t/out", "noext"), "/t/out");
  EXPECT_EQ(with_extension("/t/out", "/etc/cron.d/x"), "/t/out") << "a directory's dot is no extension";
  EXPECT_EQ(with_extension("/t/out", "a.tar/b.gz"), "/t/out.gz");
}

// A media screen whose save dialog answers with a path of the test (or cancels).
class MediaTest : public testing::MarkupServerTest {
 protected:
  void mount_with_dialog(ui::Element root) {
    auto answer = answer_;
    dom_.renderer().provide_root_context(SaveDialogService{std::make_shared<const SaveDialogService::Ask>(
        [answer](std::string suggested) -> rt::Task<std::optional<std::filesystem::path>> {
          answer->second.push_back(std::move(suggested));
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

TEST_F(MediaTest, FileCardDownloadsWithProgressThenShowsWhereItSaved) {
  server_.route("GET", "/api/v1/attachments/f.zip", Reply::text(std::string(300'000, 'z')));
  answer_->first = out_.path() / "f.zip";
  mount_with_dialog(
      ui::component(FileCard, FileCardProps{media("/api/v1/attachments/f.zip"), "f.zip", 300'000}));
  const auto card = dom_.get(by_class("file-card"));
  EXPECT_EQ(dom_.text(dom_.get(by_class("file-card-meta"))), "293.0 KB");
  EXPECT_EQ(dom_.attr(card, "title"), "Download f.zip");
  dom_.click(card);
  ASSERT_TRUE(until([&] { return cls_of(dom_.get(by_class("file-card"))) == "file-card saved"; }));
  EXPECT_EQ(answer_->second, std::vector<std::string>{"f.zip"});
  EXPECT_EQ(dom_.text(dom_.get(by_class("file-card-meta"))), "Saved to " + (out_.path() / "f.zip").string());
  EXPECT_EQ(std::filesystem::file_size(out_.path() / "f.zip"), 300'000U);
}

TEST_F(MediaTest, FileCardShowsTheBidiControlsOfItsNameAndOfWhereItSaved) {
  // Drawn plainly, the override makes this read as "invoiceexe.pdf".
  const std::string name = "invoice\u202Efdp.exe";
  const std::string shown = "invoice[U+202E]fdp.exe";
  server_.route("GET", "/api/v1/attachments/x", Reply::text("MZ"));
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

TEST_F(MediaTest, FileCardFailureAndCancel) {
  server_.route("GET", "/api/v1/attachments/gone.txt", Reply::status_only(404));
  mount_with_dialog(ui::component(
      FileCard, FileCardProps{media("/api/v1/attachments/gone.txt"), "gone.txt", std::nullopt}));
  dom_.click(dom_.get(by_class("file-card")));  // cancelled: nothing changes
  settle();
  EXPECT_EQ(dom_.text(dom_.get(by_class("file-card-meta"))), "File");
  EXPECT_TRUE(server_.requests().empty() || sent("/api/v1/attachments").empty());
  answer_->first = out_.path() / "gone.txt";
  dom_.click(dom_.get(by_class("file-card")));
  ASSERT_TRUE(until([&] { return cls_of(dom_.get(by_class("file-card"))) == "file-card failed"; }));
  EXPECT_TRUE(dom_.text(dom_.get(by_class("file-card-meta"))).starts_with("Download failed: "));
  EXPECT_FALSE(std::filesystem::exists(out_.path() / "gone.txt"));
}

struct Box {
  state::AppState state;
  std::string url;
  std::shared_ptr<int> closed;
  bool operator==(const Box&) const = default;
};
ui::Element LightboxHost(const Box& b) {
  auto onclose = ui::use_callback([closed = b.closed] { ++*closed; });
  return ui::component(ImageLightbox, ImageLightboxProps{b.state, b.url, "cat.png", onclose});
}

TEST_F(MediaTest, LightboxMenuEscapeAndClose) {
  auto closed = std::make_shared<int>(0);
  mount_with_dialog(ui::component(LightboxHost, Box{s, media("/api/v1/attachments/cat.png"), closed}));
  const auto backdrop = dom_.get(by_class("lightbox-backdrop"));
  EXPECT_EQ(dom_.attr(backdrop, "tabindex"), "-1");
  ui::EventData at;
  at.client_x = 412;
  at.client_y = 80.5;
  const auto fired = dom_.fire(dom_.get(by_class("lightbox-img")), ui::EventKind::contextmenu, at);
  EXPECT_TRUE(fired.default_prevented);
  EXPECT_EQ(dom_.attr(dom_.get(by_class("context-menu")), "style"), "left: 412px; top: 80.5px;");
  dom_.key_down(backdrop, "Escape");  // first closes the menu
  EXPECT_FALSE(shows("context-menu"));
  EXPECT_EQ(*closed, 0);
  dom_.click(dom_.get(by_class("lightbox-img")));  // a click on the image keeps it open
  dom_.click(dom_.get(by_class("lightbox-name")));
  EXPECT_EQ(*closed, 0);
  dom_.key_down(backdrop, "Escape");
  dom_.click(backdrop);
  EXPECT_EQ(*closed, 2);
}

TEST_F(MediaTest, LightboxSaveFailureGoesToTheNotice) {
  server_.route("GET", "/api/v1/attachments/cat.png", Reply::status_only(500));
  answer_->first = out_.path() / "cat.png";
  mount_with_dialog(
      ui::component(LightboxHost, Box{s, media("/api/v1/attachments/cat.png"), std::make_shared<int>(0)}));
  dom_.click(dom_.get(by_class("lightbox-btn")));
  ASSERT_TRUE(until([&] { return s->desktop.notice.peek().has_value(); }));
  EXPECT_TRUE(s->desktop.notice.peek()->starts_with("Couldn't save “\u2068cat.png\u2069”: "))
      << *s->desktop.notice.peek();
}

TEST_F(MediaTest, AnimatedImageFreezesAfterThreeLoops) {
  // A two-frame GIF of 0 and 5 hundredths: one loop is 150 ms.
  std::string gif = "GIF89a";
  gif += std::string("\x01\x00\x01\x00\x80\x00\x00", 7) + std::string(6, '\0');
  for (int i = 0; i < 2; ++i) {
    gif += std::string("\x21\xF9\x04\x00", 4) + static_cast<char>(i * 5) + std::string("\x00\x00\x00", 3);
    gif +=
        std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) + std::string("\x02\x02\x44\x01\x00", 5);
  }
  gif += "\x3B";
  server_.route("GET", "/api/v1/attachments/a.gif", Reply::text(gif));
  bool froze = false;
  dom_.on_script("naturalWidth", [&](ui::PageScript& sc) {
    froze = true;
    sc.finish(ui::Json(true));
  });
  mount(ui::component(AnimatedImg, AnimatedImgProps{.src = media("/api/v1/attachments/a.gif"),
                                                    .class_ = "attachment-img",
                                                    .loading = std::nullopt,
                                                    .onload = std::nullopt,
                                                    .onerror = std::nullopt,
                                                    .animated = false}));
  dom_.fire(dom_.get(ui::by_tag("img")), ui::EventKind::load, {});
  ASSERT_TRUE(until([&] {
    clock_->advance(50ms);
    return froze;
  }));
  EXPECT_EQ(cls_of(dom_.get(ui::by_tag("img"))), "attachment-img anim-img-hidden");
  EXPECT_EQ(cls_of(dom_.get(ui::by_tag("canvas"))), "anim-img-frame");
  dom_.fire(dom_.get(by_class("anim-img")), ui::EventKind::mouseenter, {});
  EXPECT_EQ(cls_of(dom_.get(ui::by_tag("img"))), "attachment-img");
}

rt::Task<void> detect(std::string src, bool animated,
                      std::shared_ptr<std::optional<std::optional<std::uint64_t>>> out) {
  *out = co_await animation_loop_ms(std::move(src), animated);
}

TEST_F(MediaTest, ExternalAndStillImagesAreNeverFetched) {
  for (auto [src, animated] : {std::pair<std::string, bool>{"https://127.0.0.1:1/x.gif", true},
                               {media("/api/v1/attachments/still.png"), false}}) {
    auto answer = std::make_shared<std::optional<std::optional<std::uint64_t>>>();
    rt::spawn(detect(src, animated, answer)).detach();
    ASSERT_TRUE(until([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, std::nullopt);
  }
  EXPECT_TRUE(server_.requests().empty() || sent("/api/v1/attachments").empty());
}

}  // namespace
}  // namespace kestrune::components::markup

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "components/markup/avatar_tint.hpp"

namespace kestrune::components::markup {
namespace {

// A PNG of one colour, made with the decoder's own library.
std::string png(int w, int h, std::uint32_t rgba) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(pb, rgba);
  gchar* buf = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", nullptr, nullptr));
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

TEST(AvatarLookOfImage, TintsColourfulAvatarsOnly) {
  const auto red = look_of_image(png(8, 8, 0xff0000ff));
  ASSERT_TRUE(red);
  EXPECT_TRUE(red->is_static);
  ASSERT_TRUE(red->tint);
  EXPECT_EQ(red->tint->size(), 7U);
  const auto white = look_of_image(png(8, 8, 0xffffffff));
  ASSERT_TRUE(white);
  EXPECT_EQ(white->tint, std::nullopt);
  EXPECT_NEAR(white->backdrop_opacity, 0.12F, 1e-4);
  const auto clear = look_of_image(png(8, 8, 0xff000000));  // alpha 0
  ASSERT_TRUE(clear);
  EXPECT_FLOAT_EQ(clear->backdrop_opacity, 0.28F);
  EXPECT_EQ(look_of_image("not an image"), std::nullopt);
  EXPECT_EQ(look_of_image(std::string(524'289, 'x')), std::nullopt);  // over 512 KiB
}

TEST(AvatarLookOfImage, RefusesHugeCanvasesBeforeDecoding) {
  // A valid PNG header announcing 20000 x 20000 pixels (400 megapixels).
  std::string p = png(1, 1, 0xff0000ff);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(16, 20000);
  put32(20, 20000);
  std::uint32_t crc = 0xFFFFFFFF;  // the IHDR chunk's CRC over its type and data
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(p[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  put32(29, ~crc);
  EXPECT_EQ(look_of_image(p), std::nullopt);
}

}  // namespace
}  // namespace kestrune::components::markup
