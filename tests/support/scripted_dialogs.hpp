#pragma once
// The file chooser the screens' tests hand them: it answers from a script and
// records every dialog the screen opened, in order.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/file_chooser.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"

namespace kestrune::testing {

class ScriptedDialogs final : public desktop::file_chooser::Dialogs {
 public:
  using FileFilter = desktop::file_chooser::FileFilter;
  using Path = std::optional<std::filesystem::path>;
  using Paths = std::optional<std::vector<std::filesystem::path>>;

  struct Asked {
    std::string kind;  // "folder", "save", "open", "open several" or "pick"
    std::string text;  // the title, or the proposed file name
    std::vector<FileFilter> filters{};
    bool folder = false;  // a "pick" of one folder rather than files
  };
  std::vector<Asked> asked;
  std::vector<std::filesystem::path> opened;  // handed to the desktop's application

  // A dialog answers the front of `queued` when there is one (a dialog of
  // one path takes its first; none or no paths is none); else, while
  // `holding`, it waits for answer(); else it gives its kind's standing answer.
  std::deque<Paths> queued;
  bool holding = false;
  Path pick;     // open_file
  Paths picks;   // open_files and pick_to_send
  Path save_to;  // save_file and save_file_as
  Path folder;   // choose_folder

  // Every dialog that waited, answered or not; answer(i, …) answers the i-th.
  std::vector<rt::OneshotSender<Paths>> waiting;
  void answer(std::size_t index, Paths paths) { waiting.at(index).send(std::move(paths)); }

  rt::Task<Path> choose_folder(std::string title) override {
    asked.push_back({"folder", std::move(title), {}, true});
    co_return first(co_await next(one(folder)));
  }
  rt::Task<Path> save_file(std::string name) override {
    asked.push_back({"save", std::move(name)});
    co_return first(co_await next(one(save_to)));
  }
  rt::Task<Path> save_file_as(std::string name, std::vector<FileFilter> filters) override {
    asked.push_back({"save", std::move(name), std::move(filters)});
    co_return first(co_await next(one(save_to)));
  }
  rt::Task<Path> open_file(std::vector<FileFilter> filters) override {
    asked.push_back({"open", {}, std::move(filters)});
    co_return first(co_await next(one(pick)));
  }
  rt::Task<Paths> open_files(std::vector<FileFilter> filters) override {
    asked.push_back({"open several", {}, std::move(filters)});
    co_return co_await next(picks);
  }
  rt::Task<Paths> pick_to_send(std::string title, bool pick_folder) override {
    asked.push_back({"pick", std::move(title), {}, pick_folder});
    co_return co_await next(picks);
  }
  void open(const std::filesystem::path& path) override { opened.push_back(path); }

 private:
  static Paths one(const Path& path) { return path ? Paths{{*path}} : Paths{}; }
  static Path first(const Paths& paths) {
    if (!paths || paths->empty()) return std::nullopt;
    return paths->front();
  }

  rt::Task<Paths> next(Paths standing) {
    if (!queued.empty()) {
      Paths front = std::move(queued.front());
      queued.pop_front();
      co_return front;
    }
    if (!holding) co_return standing;
    auto [tx, rx] = rt::oneshot<Paths>();
    waiting.push_back(std::move(tx));
    auto got = co_await rx.recv();
    if (!got) co_return std::nullopt;
    co_return std::move(*got);
  }
};

}  // namespace kestrune::testing
