#include "app/servers_file.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "base/file_write.hpp"
#include "base/log.hpp"
#include "json/read.hpp"
#include "json/record.hpp"
#include "json/write.hpp"
#include "settings/write_behind.hpp"

namespace kestrune::models {

// The reading form of an entry: "identity" and "asleep" default to false,
// "auth" and "last_channel" may be absent or null.
constexpr auto describe(json::Type<ServerEntry>) {
  return json::record<ServerEntry>("ServerEntry", json::required("address", &ServerEntry::address),
                                   json::with_default("auth", &ServerEntry::auth),
                                   json::with_default("last_channel", &ServerEntry::last_channel),
                                   json::with_default("identity", &ServerEntry::identity),
                                   json::with_default("asleep", &ServerEntry::asleep));
}

}  // namespace kestrune::models

namespace kestrune::app::servers_file {

namespace {

const base::log::Logger servers_logger("app");

void keep_aside(const std::filesystem::path& file, std::string_view why) {
  if (auto moved = base::files::move_aside(file))
    servers_logger.warn("servers.json {}; kept as {}", why, moved->filename().string());
  else
    servers_logger.warn("servers.json {}; moving it aside failed: {}", why, moved.error().message());
}

// Which entries of the top-level array give a key twice in one object: the
// value tree keeps only the last of two equal keys, so they are found here.
class DuplicateKeys : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::set<std::size_t> entries;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    value();
    ++depth_;
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second && depth_ > 1) entries.insert(index_);
    return true;
  }
  bool end_object() override {
    --depth_;
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    value();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool value() {
    if (depth_ == 1) index_ = next_++;
    return true;
  }
  int depth_ = 0;
  std::size_t index_ = 0;
  std::size_t next_ = 0;
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

std::filesystem::path path_in(const std::filesystem::path& config_dir) { return config_dir / "servers.json"; }

Result<Parsed> parse(std::string_view text) {
  auto whole = json::from_str<nlohmann::json>(text);
  if (!whole) return fail(whole.error().message());
  if (!whole->is_array()) return fail("not a list of servers");
  DuplicateKeys duplicates;
  (void)nlohmann::json::sax_parse(text, &duplicates);
  Parsed out;
  std::size_t index = 0;
  for (const auto& item : *whole) {
    if (duplicates.entries.contains(index++)) {
      out.skipped.push_back("a key given twice");
      continue;
    }
    auto entry = json::from_value<models::ServerEntry>(item);
    if (entry)
      out.entries.push_back(std::move(*entry));
    else
      out.skipped.push_back(entry.error().message());
  }
  return out;
}

std::vector<models::ServerEntry> read(const std::filesystem::path& config_dir) {
  const auto file = path_in(config_dir);
  auto text = base::files::read(file);
  if (!text) {
    if (text.error() != std::errc::no_such_file_or_directory)
      keep_aside(file, "cannot be read (" + text.error().message() + ")");
    return {};
  }
  auto parsed = parse(*text);
  if (!parsed) {
    keep_aside(file, "does not read (" + parsed.error().message() + ")");
    return {};
  }
  for (const auto& why : parsed->skipped)
    servers_logger.warn("servers.json: skipped a saved server: {}", why);
  if (!parsed->skipped.empty()) keep_aside(file, "had entries that do not read");
  return std::move(parsed->entries);
}

std::string to_text(const std::vector<models::ServerEntry>& servers) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : servers) {
    nlohmann::ordered_json e;
    e["address"] = s.address;
    if (s.auth) {
      nlohmann::ordered_json a;
      a["token"] = s.auth->token;
      a["user_id"] = s.auth->user_id;
      a["username"] = s.auth->username;
      a["role"] = s.auth->role;
      e["auth"] = std::move(a);
    } else {
      e["auth"] = nullptr;
    }
    e["last_channel"] =
        s.last_channel ? nlohmann::ordered_json(*s.last_channel) : nlohmann::ordered_json(nullptr);
    e["identity"] = s.identity;
    if (s.asleep) e["asleep"] = true;
    list.push_back(std::move(e));
  }
  // Invalid UTF-8 in a text is replaced rather than thrown: a name the server
  // sent must never cost the whole list.
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<void> write(const std::filesystem::path& config_dir, const std::vector<models::ServerEntry>& servers) {
  const auto file = path_in(config_dir);
  // An unchanged list (the window saves it again at start and at the quit)
  // leaves the file in place.
  Result<void> written =
      base::files::replace_unless_same(file, to_text(servers), base::files::Access::owner_only);
  if (written) {
    // The file holds tokens: owner-only whatever the umask or an earlier copy did.
    std::error_code ec;
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    if (ec) written = fail(Error::system(ec.value()));
  }
  base::saves::report(kFile, written);
  return written;
}

Writer::Writer(std::filesystem::path config_dir)
    : writer_("servers-writer", kQuietPeriod,
              [dir = std::move(config_dir)](const std::vector<models::ServerEntry>& servers) {
                return write(dir, servers).has_value();
              }),
      background_(writer_.run_in_background()) {}

void Writer::save(std::vector<models::ServerEntry> servers) { writer_.save(std::move(servers)); }

bool Writer::flush() { return writer_.flush(); }

}  // namespace kestrune::app::servers_file
