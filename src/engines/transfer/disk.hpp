#pragma once
// The disk work of both ends, run on blocking worker threads and met only
// through bounded queues. Every write below a receiving folder goes through
// directory handles with O_NOFOLLOW, so a symbolic link planted in the
// staging folder (or at a partial file's name) cannot redirect a write, and
// moving received items into place never replaces what is there.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "rt/bounded_queue.hpp"
#include "transfer/file_list.hpp"
#include "transfer/proto.hpp"
#include "transfer/sha256.hpp"

namespace kestrune::transfer {

// The partial file of a single file: its name with ".part", in the same folder.
[[nodiscard]] std::filesystem::path part_path(const std::filesystem::path& destination);

// Creates a new, empty partial file for `destination`, never over a file that
// is there: part_path's name, or while that is taken "name (2).part",
// "name (3).part", ... The path created.
[[nodiscard]] Result<std::filesystem::path> create_partial(const std::filesystem::path& destination);

}  // namespace kestrune::transfer

namespace kestrune::transfer::batch {

// Sets the modification time to exactly `secs` (access time untouched);
// nothing without a value. Failures are ignored.
void set_time(int fd, std::optional<std::uint64_t> secs);

// Moves the top-level items of a received batch into `destination`, each
// under the first free name ("name", "name (2)", ...), then removes the
// emptied staging folder. The final paths, in list order.
[[nodiscard]] Result<std::vector<std::filesystem::path>> finalize(const std::filesystem::path& staging,
                                                                  const std::filesystem::path& destination,
                                                                  const Incoming& incoming);

}  // namespace kestrune::transfer::batch

namespace kestrune::transfer::proto {

// What a sender's disk reader delivers: data frames, then a digest or a failure.
struct FromDisk {
  struct Data {
    Frame frame;  // a complete type-1 frame
  };
  struct Hash {
    Digest digest;
  };
  struct Failed {
    std::string text;
  };
  std::variant<Data, Hash, Failed> message;
};

inline constexpr std::size_t kReaderQueue = 4;
inline constexpr std::size_t kWriterQueue = 16;

// A single file from `start`, after checking that its size is still `size`.
void file_reader(const std::filesystem::path& source, std::uint64_t size, std::uint64_t start,
                 rt::BoundedSender<FromDisk> out);

// A batch's files in list order from stream position `position`, after
// checking each file's size and time against its entry.
void batch_reader(std::shared_ptr<const batch::Outgoing> outgoing, std::uint64_t position,
                  rt::BoundedSender<FromDisk> out);

// Writes the data frames of a single file into its partial file from
// `offset`; the digest of the whole file.
[[nodiscard]] Result<Digest> file_writer(const std::filesystem::path& part, std::uint64_t offset,
                                         rt::BoundedReceiver<Frame> frames);

// Bytes of the batch stream already in the staging folder, in list order.
[[nodiscard]] std::uint64_t resume_scan(const std::filesystem::path& staging,
                                        const batch::Incoming& incoming);

// Writes a batch's data frames into the staging folder from stream position
// `position`; the digest of the list bytes and all data.
[[nodiscard]] Result<Digest> batch_writer(rt::BoundedReceiver<Frame> frames,
                                          std::shared_ptr<const batch::Incoming> incoming,
                                          const std::filesystem::path& staging, std::uint64_t position);

}  // namespace kestrune::transfer::proto
