#pragma once
// The seeded member who swaps files with whoever asks: it offers a file (the
// one given, else a small text file it writes), offers the rest of it again
// when the receiver asks to resume, and accepts the files sent to it into an
// inbox folder. Its side runs the program's own transfer sessions
// in this process, through the server's relay only: it has no direct path,
// and says so when the other side asks for one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/transfer_peer.hpp"

namespace kestrune::testing::test_server {

struct FileMemberOptions {
  std::optional<std::filesystem::path> offer_file;  // none: a small generated text file
  std::optional<std::filesystem::path> inbox;       // none: files sent to the member are declined
};

class FileMember {
 public:
  // Serves the member `user_id` (signed in with `token`) of the server at
  // `address` ("127.0.0.1:port") through `transfers`, which outlives it. An
  // offer file that is no regular file, or an inbox that cannot be made,
  // throws std::runtime_error.
  FileMember(TransferPeerServer& transfers, std::string address, bool plain, std::string user_id,
             std::string name, std::string token, FileMemberOptions options);
  // Cancels the transfers still running and waits for them.
  ~FileMember();
  FileMember(const FileMember&) = delete;
  FileMember& operator=(const FileMember&) = delete;

  [[nodiscard]] const std::string& user_id() const;
  // Offers the file to the member `to_user`; nothing when no runtime runs the
  // transfer sessions.
  void offer(const std::string& to_user);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::testing::test_server
