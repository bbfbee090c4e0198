#pragma once
// The desktop portal's FileChooser for tests (see bus_service.hpp), on the
// private session bus: it answers SaveFile and OpenFile through the request
// object's Response with the code and file URI a test sets, in the order the
// test chooses, and records what the client asked.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::testing {

class FileChooserPortal {
 public:
  // A filter as the portal receives it: its name and (kind, pattern) pairs,
  // kind 0 being a glob.
  using Filters = std::vector<std::pair<std::string, std::vector<std::pair<std::uint32_t, std::string>>>>;

  // How the portal answers a request.
  enum class Order {
    after_reply,   // the usual order: the call's reply, then Response
    before_reply,  // Response first: a quick answer
    own_path,      // an older portal: a request path of its own, Response on it a moment after the reply
  };

  struct Asked {
    std::string method;  // "SaveFile" or "OpenFile"
    std::string title;
    std::optional<std::string> current_name;
    bool current_folder = false;
    std::optional<Filters> filters;
    std::optional<bool> multiple;
    std::optional<bool> directory;
  };

  // Answers every request with `code` (0 picked, 1 cancelled, 2 failed) and,
  // when not empty, `uri` as the one chosen file.
  FileChooserPortal(std::uint32_t code, std::string uri, Order order = Order::after_reply);
  ~FileChooserPortal();
  FileChooserPortal(const FileChooserPortal&) = delete;
  FileChooserPortal& operator=(const FileChooserPortal&) = delete;

  // From now on answers with these files, in this order (a pick of several).
  void answer_uris(std::vector<std::string> uris);

  [[nodiscard]] bool ok() const;
  [[nodiscard]] std::vector<Asked> asked() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kestrune::testing
