// The test server's frame: start-up and shutdown, the shared helpers, the
// event sockets with presence and typing, and the pushed messages.

#include "support/test_server/impl.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "json/read.hpp"

namespace kestrune::testing::test_server {
namespace {

using namespace std::chrono_literals;

// How long a member "types" before a pushed message arrives.
constexpr std::chrono::milliseconds kTypingLead{1200};
// How long the server takes to make the preview of a link in a new message.
constexpr std::chrono::milliseconds kPreviewDelay{400};
// How long after a member comes online ada offers them the --offer-file: the
// program has its event socket's first answers in hand by then.
constexpr std::chrono::milliseconds kOfferLead{1000};

std::string event_text(const models::WsEvent& event) { return kestrune::json::to_string(event); }

// An https link wins over an http one even when it stands later in the text, because the whole
// text is searched for the first scheme before the second is tried. The link ends at a space, line
// break, tab or angle bracket, so a full stop straight after it stays part of it.
std::optional<std::string> first_link(const std::string& text) {
  for (std::string_view scheme : {"https://", "http://"}) {
    const std::size_t at = text.find(scheme);
    if (at == std::string::npos) continue;
    const std::size_t end = text.find_first_of(" \n\t<>", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return std::nullopt;
}

// Expects a url that holds "//", as the ones from first_link do. With no slash after the host, the
// second find gives npos and the length becomes huge, which substr cuts at the end of the string,
// so the host is then all that remains.
models::LinkPreview preview_of(const std::string& url) {
  const std::size_t host_start = url.find("//") + 2;
  const std::string host = url.substr(host_start, url.find('/', host_start) - host_start);
  models::LinkPreview preview;
  preview.url = url;
  preview.title = "A page on " + host;
  preview.description = "The test server makes up this preview; it never fetches the page.";
  preview.site_name = host;
  preview.kind = "article";
  return preview;
}

}  // namespace

// ---- Scheduler ----

Scheduler::Scheduler() : thread_([this] { run(); }) {}
Scheduler::~Scheduler() { stop(); }

// Once stop() has run, new jobs are dropped silently, which is what ends jobs that schedule
// themselves again. The notice wakes run() even if it already waits for a later job, so an earlier
// one isn't kept waiting behind it.
void Scheduler::after(std::chrono::milliseconds delay, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.emplace(Clock::now() + delay, std::move(job));
  }
  changed_.notify_all();
}

// Jobs not yet started are thrown away, while one that is running finishes before this returns.
// The join happens outside the lock because run() needs mutex_ to leave its loop. Don't call this
// from a job, which would join its own thread, or while holding a lock that a job may be waiting
// for. A second call finds nothing to join.
void Scheduler::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Scheduler::run() {
  std::unique_lock lock(mutex_);
  // Both waits go back to the top instead of running a job straight away: a wake-up may be
  // spurious, come from stop(), or announce a job that is due sooner than the one waited for.
  while (!stopping_) {
    if (jobs_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto due = jobs_.begin()->first;
    if (Clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    // The job leaves the queue before the lock is released, and runs without it, since jobs call
    // after(), which takes the same mutex. Jobs run one at a time on this thread, so a slow one
    // delays those behind it.
    auto job = std::move(jobs_.begin()->second);
    jobs_.erase(jobs_.begin());
    lock.unlock();
    job();
    lock.lock();
  }
}

// ---- start-up ----

TestServer::Impl::Impl(Options o)
    : options(std::move(o)),
      world(make_world(options.seed)),
      dice(options.seed.seed ^ 0x7e57'5e7e'12ab'cdefull) {
  // The extra members' read marks are made when first asked (read_mark):
  // a hundred thousand members times the channels would be a lot of memory.
  const std::size_t seeded_users =
      world.users.size() - options.seed.extra_members - options.seed.extra_banned;
  // Every member gets a token, banned ones included; caller() is what turns those away. Read marks
  // are filled only for the seeded members, who stand first in the list: of 1,070 users with 1,000
  // extra and 50 banned, these are indexes 0 to 19. The test account takes its marks from the
  // world, the others have read everything.
  for (std::size_t i = 0; i < world.users.size(); ++i) {
    const models::UserEntry& user = world.users[i];
    tokens[token_for(user.id)] = user.id;
    if (i >= seeded_users) continue;
    for (const auto& [channel, history] : world.messages)
      reads[user.id][channel] = user.id == world.test_user_id ? world.read.at(channel) : history.size();
  }
  invites_answer = kestrune::json::to_string(world.invites);
  FakeServer::Options fake;
  fake.transport = options.plain ? Transport::Plain : Transport::Tls;
  fake.certificate = options.certificate;
  fake.port = options.port;
  fake.keep_records = options.keep_records;
  fake.health = 503;  // until every route is in place
  server = std::make_unique<FakeServer>(std::move(fake));
  world.info.public_address = server->address();
  // Built from the seed and the port actually in use, so it has to wait until the server exists.
  // The same seed on the same port gives the same id after a restart, while servers side by side
  // differ.
  server_id = fmt::format("kts-{:016x}", hash_text(fmt::format("{}:{}", options.seed.seed, server->port())));

  add_direct_messages(*this);
  add_voice(*this);
  links = std::make_unique<LinkRelay>(*server);
  stun = std::make_unique<StunResponder>(StunResponder::Mode::Normal);
  transfers = std::make_unique<TransferPeerServer>(
      *server, TransferPeerServer::Options{.stun_port = stun->address().port}, TransferPeerServer::Shared{});
  // Without a member of that name file_member stays null, which is why socket_opened tests it
  // before making an offer.
  if (const models::UserEntry* ada = world.user_named(kAnswerer))
    file_member = std::make_unique<FileMember>(
        *transfers, server->address(), options.plain, ada->id, ada->username, token_for(ada->id),
        FileMemberOptions{.offer_file = options.offer_file, .inbox = options.inbox});
  world.info.transfers = models::ServerTransferInfo{.enabled = true, .relay_only = false, .batches = true};
  add_data_routes(*this);
  add_message_routes(*this);
  add_account_routes(*this);
  add_admin_routes(*this);
  add_collection_routes(*this);
  add_load_routes(*this);

  // The event socket: sign-in checked at the handshake, presence, typing.
  WsEndpoint events;
  // An empty result lets the handshake through, a Reply refuses it. Banned members are refused
  // here too, since caller() gives null for them.
  events.check = [this](const Request& request) -> std::optional<Reply> {
    std::lock_guard lock(mutex);
    if (!caller(request)) return Reply::status_only(401);
    return std::nullopt;
  };
  events.accept_headers = {{"x-kestrune-idle", "1"}};
  events.on_open = [this](ConnectionId id) { socket_opened(id); };
  events.on_text = [this](ConnectionId id, const std::string& text) { socket_text(id, text); };
  events.on_close = [this](ConnectionId id) { socket_closed(id); };
  server->websocket("/ws", std::move(events));

  // Has to come after the routes and the event socket: whoever waits for a healthy answer may use
  // them at once.
  server->set_health(200);
  if (options.push_interval.count() > 0) schedule_push();
  if (options.avatar_bomb && options.avatar_bomb_interval.count() > 0) schedule_avatar_announce();
  // Taken under the mutex like the call from TestServer::set_presence_churn, because by now
  // requests and sockets may already be changing the world.
  if (options.presence_churn > 0) {
    std::lock_guard lock(mutex);
    set_presence_churn(options.presence_churn);
  }
}

// The scheduler goes first, and without the mutex held: a job in progress may be waiting for that
// mutex, and stop() waits for the job. After it no job can touch the members being torn down.
TestServer::Impl::~Impl() {
  scheduler.stop();
  {
    // The sockets the server closes as it stops tell no one: their handlers
    // would reach the server through `server`, which is null by then.
    std::lock_guard lock(mutex);
    // The flag makes socket_opened return early, and the emptied map makes socket_closed return at
    // its lookup. The lock ends with this block, so handlers still waiting for the mutex can
    // finish while the server is reset.
    stopping = true;
    sockets.clear();
    voice_sockets.clear();
  }
  // Its running transfers end while the server still carries their last words.
  file_member.reset();
  server.reset();
}

// ---- under the mutex ----

std::string TestServer::Impl::token_for(std::string_view user_id) const {
  // Derived from the seed: a sign-in outlives a restart with the same seed.
  const std::string input = fmt::format("kestrune-test-server:{}:{}", options.seed.seed, user_id);
  // Sixteen bytes of digest become 32 hex digits after the prefix. Only the options and the
  // argument are read, so this needs no lock.
  std::array<std::uint8_t, 16> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(input.data()),
                     input.size(), nullptr, 0);
  return "kts_" + base::hex::encode(digest);
}

// Gives null for a missing header, another scheme, an unknown token, a member no longer in the
// world and a banned one. "Bearer " is matched in any letter case and is 7 characters long, hence
// substr(7). The pointer leads into world.users, so hold the mutex and don't keep it across a
// change to that list.
const models::UserEntry* TestServer::Impl::caller(const Request& request) const {
  const auto header = request.header("authorization");
  if (!header || !base::ascii::istarts_with(*header, "Bearer ")) return nullptr;
  auto found = tokens.find(header->substr(7));
  if (found == tokens.end()) return nullptr;
  const models::UserEntry* user = world.user(found->second);
  return user && !user->banned ? user : nullptr;
}

// The changeable counterpart of world.user(). The pointer is into a vector and goes stale as soon
// as members are added or removed, so delayed jobs keep the id and look the member up again.
models::UserEntry* TestServer::Impl::member(std::string_view user_id) {
  auto found =
      std::find_if(world.users.begin(), world.users.end(), [&](const auto& u) { return u.id == user_id; });
  return found == world.users.end() ? nullptr : &*found;
}

// Open channels are visible to everyone and admins see them all. For others a private channel
// needs an access entry that names them or one of their roles; a private channel without an entry
// is visible to admins alone.
bool TestServer::Impl::can_see(const models::UserEntry& who, const models::Channel& channel) const {
  if (!channel.private_ || who.role == "admin") return true;
  auto access = world.access.find(channel.id);
  if (access == world.access.end()) return false;
  // These names bind by position, so they depend on the order of the fields in ChannelAccess:
  // swapping the fields there would swap roles and members here.
  const auto& [role_ids, user_ids] = access->second;
  if (std::find(user_ids.begin(), user_ids.end(), who.id) != user_ids.end()) return true;
  return std::any_of(role_ids.begin(), role_ids.end(), [&](const std::string& role) {
    return std::find(who.role_ids.begin(), who.role_ids.end(), role) != who.role_ids.end();
  });
}

// A mark is a count from the oldest message, not an id: 5 means the first five are read. One that
// is missing starts at the present length of the history, so a member asked about for the first
// time has nothing unread.
std::size_t& TestServer::Impl::read_mark(const std::string& user_id, const std::string& channel_id) {
  auto& marks = reads[user_id];
  auto found = marks.find(channel_id);
  if (found == marks.end()) found = marks.emplace(channel_id, world.messages[channel_id].size()).first;
  return found->second;
}

// Deleted messages stay in the history and are only listed in `deleted`, so the counts in the read
// marks keep their meaning; this lookup treats them as gone. The pointer holds until the history
// next grows.
models::Message* TestServer::Impl::find_message(std::string_view channel_id, std::string_view message_id) {
  auto history = world.messages.find(std::string(channel_id));
  if (history == world.messages.end() || deleted.contains(std::string(message_id))) return nullptr;
  auto& list = history->second;
  // Recent messages are the ones people act on: look from the newest.
  auto found = std::find_if(list.rbegin(), list.rend(), [&](const auto& m) { return m.id == message_id; });
  return found == list.rend() ? nullptr : &*found;
}

// Call with the mutex held. The ids, the link and the event are all taken before the message is
// moved into the history, as nothing may be read from it afterwards. The event goes out without a
// preview for a fresh link; that follows as an event of its own.
void TestServer::Impl::post(models::Message message) {
  models::NewMessage event;
  static_cast<models::Message&>(event) = message;
  const std::string channel_id = message.channel_id;
  const std::string message_id = message.id;
  const std::optional<std::string> link = message.link_preview ? std::nullopt : first_link(message.content);
  world.messages[channel_id].push_back(std::move(message));
  // The author has read their own channel up to their message.
  read_mark(event.author_id, channel_id) = world.messages[channel_id].size();
  broadcast(event);
  if (!link) return;
  // The job carries ids and not a pointer, because by the time it runs the history may have been
  // moved in memory or the message deleted, in which case no preview is sent. It runs on the
  // scheduler's thread and so takes the mutex itself.
  scheduler.after(kPreviewDelay, [this, channel_id, message_id, url = *link] {
    std::lock_guard lock(mutex);
    models::Message* m = find_message(channel_id, message_id);
    if (!m) return;
    m->link_preview = preview_of(url);
    broadcast(models::LinkPreviewReady{message_id, channel_id, m->link_preview});
  });
}

// ---- the event sockets ----

void TestServer::Impl::broadcast(const models::WsEvent& event) {
  // Serialised once and sent per connection, so a member with two connections gets the event
  // twice. The map is read here, so the mutex must be held; the same goes for the two functions
  // below.
  const std::string text = event_text(event);
  for (const auto& [id, user_id] : sockets) server->send_text(id, text);
}

void TestServer::Impl::send_to(std::string_view user_id, const models::WsEvent& event) {
  const std::string text = event_text(event);
  for (const auto& [id, owner] : sockets)
    if (owner == user_id) server->send_text(id, text);
}

void TestServer::Impl::send_except(std::string_view user_id, const models::WsEvent& event) {
  const std::string text = event_text(event);
  for (const auto& [id, owner] : sockets)
    if (owner != user_id) server->send_text(id, text);
}

bool TestServer::Impl::has_socket(std::string_view user_id) const {
  return std::any_of(sockets.begin(), sockets.end(), [&](const auto& s) { return s.second == user_id; });
}

void TestServer::Impl::socket_opened(ConnectionId id) {
  std::lock_guard lock(mutex);
  // A socket can open while the server stops, as a client reconnects: `server`
  // is on its way to null then.
  if (stopping) return;
  const auto connection = server->connection(id);
  // Signed in again from the stored handshake, since the member may have been banned or removed
  // between the check and the opening. Such a socket is never entered in the map and so gets no
  // events.
  const models::UserEntry* who = connection ? caller(connection->handshake) : nullptr;
  if (!who) return;
  // Must be asked before this socket is entered below; afterwards the answer would always be that
  // the member has one.
  const bool first = !has_socket(who->id);
  const bool invisible = connection->handshake.header("x-kestrune-status") == "invisible";
  sockets[id] = who->id;
  transfers->handle_open(id, who->id, who->username);
  if (first && options.offer_file && file_member && who->id != file_member->user_id())
    scheduler.after(kOfferLead, [this, to = who->id] { file_member->offer(to); });
  // Not tested for null: caller() found this id in the same list under the same lock.
  models::UserEntry& entry = *member(who->id);
  if (first) {
    // A connection without the mark starts visible, whatever an earlier one chose.
    if (invisible)
      entry.status = "invisible";
    else if (hidden(entry))
      entry.status = "online";
    entry.online = true;
    const models::UserOnline online{entry.id, entry.username, entry.role, false};
    // The status text outlives the member's connections here, so it comes
    // back with them: "user_online" clears it from the clients' rows.
    const models::UserStatusTextUpdated text{entry.id, entry.status_text};
    // A hidden member's own connections are told they are online, and nobody else hears of it.
    if (hidden(entry)) {
      send_to(entry.id, online);
      if (entry.status_text) send_to(entry.id, text);
    } else {
      broadcast(online);
      if (entry.status_text) broadcast(text);
    }
  } else if (invisible && !hidden(entry)) {
    // One more connection with the mark hides the member everywhere. One without it changes
    // nothing, so a second device doesn't bring a hidden member back into sight.
    change_status(entry, "invisible");
  }
}

void TestServer::Impl::socket_closed(ConnectionId id) {
  std::lock_guard lock(mutex);
  auto found = sockets.find(id);
  // Sockets that were turned away when opening, or cleared at shutdown, aren't in the map and need
  // no farewell.
  if (found == sockets.end()) return;
  const std::string user_id = found->second;
  // Erased before has_socket is asked below, so that the question is about the member's remaining
  // connections.
  sockets.erase(found);
  sfu->handle_close(id);
  transfers->handle_close(id);
  models::UserEntry* entry = member(user_id);
  // A call ends with the very connection that carried it, even if the member has others open;
  // going offline waits for the last one.
  if (voice_sockets.erase(id) > 0 && entry) leave_voice(*entry);
  if (has_socket(user_id)) return;
  if (entry) entry->online = false;
  // The others saw an invisible member offline all along.
  if (!entry || !hidden(*entry)) broadcast(models::UserOffline{user_id, false});
}

bool TestServer::Impl::hidden(const models::UserEntry& who) { return who.status == "invisible"; }

// Works on a copy, so the stored member keeps the real status. Members looking at themselves see
// the truth.
models::UserEntry TestServer::Impl::seen_by(const models::UserEntry& who, std::string_view viewer_id) {
  models::UserEntry seen = who;
  if (who.id == viewer_id || !hidden(who)) return seen;
  // As any offline member: the choice of presence is not shown either.
  seen.online = false;
  seen.status = "online";
  seen.mobile = false;
  return seen;
}

// The old visibility has to be read before the status is overwritten, as the events depend on
// both. From online to invisible, the member's own devices get the new status and the others see
// them go offline; invisible set again only reaches the own devices. For an offline member the
// choice is stored and nothing is sent.
void TestServer::Impl::change_status(models::UserEntry& who, const std::string& status) {
  const bool was_hidden = hidden(who);
  who.status = status;
  const models::UserPresenceUpdated presence{who.id, status};
  if (!who.online) return;
  if (hidden(who)) {
    // Own devices hear the choice; to everyone else the member goes offline.
    send_to(who.id, presence);
    // The flag says whether the member is still in a voice channel, since hiding doesn't end a
    // call.
    if (!was_hidden) send_except(who.id, models::UserOffline{who.id, who.voice_channel_id.has_value()});
    return;
  }
  if (was_hidden) {
    // Back in sight: online first (which clears the row's status text), then the rest.
    send_except(who.id, models::UserOnline{who.id, who.username, who.role, who.mobile});
    broadcast(presence);
    if (who.status_text) send_except(who.id, models::UserStatusTextUpdated{who.id, who.status_text});
    return;
  }
  broadcast(presence);
}

void TestServer::Impl::socket_text(ConnectionId id, const std::string& text) {
  // With exceptions turned off, broken JSON gives a discarded value, which is no object, so it is
  // ignored like any other unfit text. Parsing is done before the mutex is taken.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return;
  const auto action = text_of(value, "action");
  if (!action) return;
  std::lock_guard lock(mutex);
  auto socket = sockets.find(id);
  if (socket == sockets.end()) return;
  const std::string user_id = socket->second;
  models::UserEntry* who = member(user_id);
  if (!who) return;
  // The chain stops at the first taker. The voice and transfer handlers return true for a message
  // that was theirs, which is why their branch is empty; the status text is tried only after both
  // have declined.
  if (*action == "typing") {
    if (auto channel = text_of(value, "channel_id"))
      send_except(user_id, models::UserTyping{user_id, *channel});
  } else if (*action == "set_presence_status") {
    if (auto status = text_of(value, "status")) change_status(*who, *status);
  } else if (voice_request(id, *who, value) || transfers->handle_text(id, text)) {
  } else if (*action == "set_status_text") {
    // A message without a text clears the status text, and that is announced as well.
    who->status_text = text_of(value, "text");
    const models::UserStatusTextUpdated changed{user_id, who->status_text};
    if (hidden(*who))
      send_to(user_id, changed);
    else
      broadcast(changed);
  }
  // Idle notices are taken and left unanswered.
}

// ---- pushed messages ----

const models::UserEntry& TestServer::Impl::push_author() {
  // Seeded regulars other than the test account, so its owner gets notified.
  const std::size_t regulars = std::min<std::size_t>(world.users.size() - 1, 14);
  // With 30 users this is min(29, 14) = 14 candidates, and the 1 + skips the first entry, the test
  // account. The world needs at least two users.
  return world.users[1 + dice.below(regulars)];
}

// A voice channel of the configured name is passed over. If no text channel has the name, the long
// channel takes the messages.
std::string TestServer::Impl::push_channel_id() const {
  for (const auto& channel : world.channels)
    if (channel.name == options.push_channel && channel.kind == "text") return channel.id;
  return world.long_channel_id;
}

// The draws from the dice come in a fixed order, so adding or moving one changes every later
// pushed message of the same seed. The time is the real clock's and differs between runs.
models::Message TestServer::Impl::push_message(const models::UserEntry& author) {
  models::Message m;
  m.id = dice.uuid();
  m.channel_id = push_channel_id();
  m.author_id = author.id;
  m.author_name = author.username;
  m.content = chatter(dice, world);
  m.created_at = now_text();
  const auto& history = world.messages[m.channel_id];
  // An empty history is tested first, so it costs no draw. The quoted message is a reference into
  // the history and must be copied into the reply before post() appends, which may move the
  // elements.
  if (!history.empty() && dice.chance(1, 5)) {
    const models::Message& quoted = history.back();
    m.reply_to = models::ReplyPreview{quoted.id,      quoted.author_id,       quoted.author_name,
                                      quoted.content, quoted.attachment_name, std::nullopt};
  }
  post(m);
  return m;
}

// Each run plans the next one, outside the mutex, until the stopped scheduler refuses the job. The
// interval counts from one typing notice to the next, not from the message.
void TestServer::Impl::schedule_push() {
  scheduler.after(options.push_interval, [this] {
    {
      std::lock_guard lock(mutex);
      const models::UserEntry& author = push_author();
      const std::string author_id = author.id;
      broadcast(models::UserTyping{author_id, push_channel_id()});
      // Half the interval caps the lead so that a message arrives before the next typing notice:
      // an interval of 1,000 ms gives 500 ms, one of 5,000 ms the full 1,200 ms.
      const auto lead = std::min(kTypingLead, options.push_interval / 2);
      scheduler.after(lead, [this, author_id] {
        std::lock_guard inner(mutex);
        if (const models::UserEntry* who = member(author_id)) push_message(*who);
      });
    }
    schedule_push();
  });
}

// ---- routes ----

void TestServer::Impl::route(std::string method, std::string pattern, Handler handler) {
  // Made before the two strings are moved away. The key holds the pattern and not the requested
  // path, so all requests to one route share a count, refused ones included.
  const std::string counted = method + " " + pattern;
  server->route(std::move(method), std::move(pattern),
                [this, counted, handler = std::move(handler)](const Request& request) {
                  // Handlers run with the mutex held, one at a time. That is why they may use the
                  // helpers above directly, and why a slow handler holds up the sockets and the
                  // scheduled jobs too.
                  std::lock_guard lock(mutex);
                  ++request_counts[counted];
                  return handler(request);
                });
}

// Adds the sign-in to route(), as permitted_route adds the permission to this: no valid sign-in
// gives 401, a member without the permission gets 403.
void TestServer::Impl::member_route(std::string method, std::string pattern, MemberHandler handler) {
  route(std::move(method), std::move(pattern), [this, handler = std::move(handler)](const Request& request) {
    const models::UserEntry* who = caller(request);
    if (!who) return Reply::status_only(401);
    // A copy: a handler may change the member list.
    const models::UserEntry signed_in = *who;
    return handler(request, signed_in);
  });
}

void TestServer::Impl::permitted_route(std::string_view permission, std::string method, std::string pattern,
                                       StateHandler handler) {
  member_route(std::move(method), std::move(pattern),
               [this, permission = std::string(permission), handler = std::move(handler)](
                   const Request& request, const models::UserEntry& me) {
                 if (!may(me, permission)) return Reply::text("You are not allowed to do that.", 403);
                 return handler(*this, request, me);
               });
}

// An empty permission name means administrators only.
bool TestServer::Impl::may(const models::UserEntry& who, std::string_view permission) const {
  if (who.role == "admin") return true;
  if (permission.empty()) return false;
  const auto held = world.permissions_of(who);
  return std::find(held.begin(), held.end(), permission) != held.end();
}

// The map isn't changed here; each entry goes when its close reaches socket_closed.
void TestServer::Impl::close_sockets(std::string_view user_id) {
  for (const auto& [id, owner] : sockets)
    if (owner == user_id) server->close(id, 4003, "signed out by the server");
}

// ---- helpers ----

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Incomplete or invalid escapes stay as they are written, so "100%" comes back unchanged. A plus
// means a space only in queries; in a path it is an ordinary character.
std::string percent_decoded(std::string_view text, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus_is_space) {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // For "%41" this is 4 * 16 + 1 = 65, the letter A. Skipping two here and one in the loop
      // passes over the whole escape.
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Split first and decoded afterwards, so an escaped slash stays inside its segment: "/a/b%2Fc"
// gives "a" and "b/c". There is at least one segment, and a closing slash adds an empty one.
std::vector<std::string> segments(const Request& request) {
  std::vector<std::string> out;
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    const std::size_t slash = path.find('/');
    out.push_back(percent_decoded(path.substr(0, slash), false));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

// The first pair with the name wins. A name without "=" gives an empty string, an absent name
// gives nothing, so callers can tell the two apart. As pairs are split before decoding, "q=a%26b"
// gives "a&b" for q.
std::optional<std::string> query_value(const Request& request, std::string_view name) {
  std::string_view query = request.query;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (percent_decoded(pair.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? std::string() : percent_decoded(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Takes the first part with a file name, whatever its field is called. The part is moved out of
// the local list, which saves copying the upload.
std::optional<MultipartPart> upload_part(const Request& request) {
  auto parts = request.multipart();
  if (!parts) return std::nullopt;
  for (auto& part : *parts)
    if (part.filename) return std::move(part);
  return std::nullopt;
}

std::optional<std::string> form_text(const Request& request, std::string_view name) {
  auto parts = request.multipart();
  if (!parts) return std::nullopt;
  // File parts are skipped even if their field has the right name, so an uploaded file is never
  // taken for text.
  for (auto& part : *parts)
    if (part.name == name && !part.filename) return std::move(part.body);
  return std::nullopt;
}

std::optional<nlohmann::json> object_body(const Request& request) {
  auto value = nlohmann::json::parse(request.body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::optional<std::string> text_of(const nlohmann::json& object, const char* key) {
  return json::text_member(object, key);
}

Reply bytes_reply(std::string content_type, std::string body) {
  Reply reply;
  reply.content_type = std::move(content_type);
  reply.body = std::move(body);
  return reply;
}

std::string now_text() {
  return timestamp(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// ---- TestServer ----

TestServer::TestServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
TestServer::~TestServer() = default;

std::uint16_t TestServer::port() const { return impl_->server->port(); }
std::string TestServer::address() const { return impl_->server->address(); }
std::string TestServer::fingerprint() const {
  return impl_->options.plain ? std::string() : impl_->server->fingerprint();
}
FakeServer& TestServer::fake() { return *impl_->server; }

// Deleted messages are dropped from the copy only; the live history keeps them for the read marks.
// The copy covers the whole world, long history included, so it is costly to call in a loop.
World TestServer::world() const {
  std::lock_guard lock(impl_->mutex);
  World copy = impl_->world;
  for (auto& [channel, history] : copy.messages)
    std::erase_if(history, [&](const models::Message& m) { return impl_->deleted.contains(m.id); });
  return copy;
}

// Names needn't be unique: the first channel wins, whatever its kind. An unknown name gives an
// empty string.
std::string TestServer::channel_id(std::string_view name) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& channel : impl_->world.channels)
    if (channel.name == name) return channel.id;
  return {};
}

std::string TestServer::user_id(std::string_view username) const {
  std::lock_guard lock(impl_->mutex);
  const models::UserEntry* user = impl_->world.user_named(username);
  return user ? user->id : std::string();
}

std::string TestServer::token_for(std::string_view user_id) const { return impl_->token_for(user_id); }

std::size_t TestServer::event_sockets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sockets.size();
}

void TestServer::hold_voice_joins(bool held) {
  std::lock_guard lock(impl_->mutex);
  impl_->voice_joins_held = held;
}

models::UserEntry TestServer::speaker() const {
  std::lock_guard lock(impl_->mutex);
  const models::UserEntry* user = impl_->world.user(impl_->speaker_id);
  return user ? *user : models::UserEntry{};
}

std::string TestServer::speaker_channel() const {
  std::lock_guard lock(impl_->mutex);
  const models::UserEntry* user = impl_->world.user(impl_->speaker_id);
  const models::Channel* channel =
      user && user->voice_channel_id ? impl_->world.channel(*user->voice_channel_id) : nullptr;
  return channel ? channel->name : std::string();
}

// Like the other members here that reach into the state, it takes the mutex for Impl, whose
// functions expect it held. One lock spans both calls because the author is a reference into the
// member list.
models::Message TestServer::push_message() {
  std::lock_guard lock(impl_->mutex);
  return impl_->push_message(impl_->push_author());
}

void TestServer::role_storm(std::size_t count) {
  std::lock_guard lock(impl_->mutex);
  impl_->role_storm(count);
}

models::Message TestServer::push_big_message(std::size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  return impl_->push_big_message(bytes);
}

models::Message TestServer::push_emoji_message(std::size_t count) {
  std::lock_guard lock(impl_->mutex);
  return impl_->push_emoji_message(count);
}

models::CustomEmoji TestServer::push_new_emoji() {
  std::lock_guard lock(impl_->mutex);
  return impl_->push_new_emoji();
}

void TestServer::set_presence_churn(std::size_t per_second) {
  std::lock_guard lock(impl_->mutex);
  impl_->set_presence_churn(per_second);
}

std::map<std::string, std::uint64_t> TestServer::request_counts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->request_counts;
}

nlohmann::json TestServer::saved_sign_in(std::string_view username,
                                         std::optional<std::string> last_channel) const {
  // user_id() takes the mutex and gives it back, so this function holds none itself.
  const std::string id = user_id(username);
  nlohmann::json entry = {{"address", address()},
                          {"auth",
                           {{"token", token_for(id)},
                            {"user_id", id},
                            {"username", username},
                            {"role", username == "tester" ? "admin" : "member"}}}};
  if (last_channel) entry["last_channel"] = *last_channel;
  return entry;
}

}  // namespace kestrune::testing::test_server
