/*
 * Drives HTTP transfers with curl's multi interface on an Asio strand. HttpClient::start builds a
 * Transfer on the caller's thread and posts it to ClientCore, which waits on curl's sockets and
 * timer through Asio and feeds their events back through action(). on_header and on_write turn
 * curl's output into a posted HttpResponse and into chunks in a BodyStream, which the strand and
 * the reader share under a mutex. A full buffer pauses the transfer, and HttpResponse::read posts
 * its resumption. finish() ends a transfer, whether it completed, failed or was cancelled.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "net/text.hpp"

namespace kestrune::net {
namespace asio = boost::asio;

namespace {

const base::log::Logger logger("net::http");

// A body buffered beyond this pauses the transfer until the reader catches up.
constexpr size_t kMaxBuffered = 1 << 20;

// Line breaks are stripped at the end only, where curl leaves them on a header line; a bare "\r\n"
// therefore trims to nothing, which on_header takes as the end of a head.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 127 can have.
bool is_token_char(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

void global_init() {
  // The static initialiser runs once even when several threads create their first client together.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!done) std::abort();  // without curl there is no network at all
}

}  // namespace

// "text/plain; charset=utf-8" splits into "text/plain", whose two halves must be tokens, and ";
// charset=utf-8", which only has to pass is_header_value. "/plain" and "text/" fail on an empty
// half, and "a/b/c" fails because a slash is not a token character.
bool is_media_type(std::string_view text) {
  const size_t semicolon = text.find(';');
  const std::string_view essence = trim(text.substr(0, semicolon));
  const size_t slash = essence.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return false;
  auto all_token = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(),
                       [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
  };
  if (!all_token(essence.substr(0, slash)) || !all_token(essence.substr(slash + 1))) return false;
  return semicolon == std::string_view::npos || is_header_value(text.substr(semicolon));
}

// finish() uses this while the head has not been delivered; a failure after that reaches the
// reader as body_error.
Error send_error(std::string_view url, bool timed_out) {
  return Error(timed_out ? ErrorKind::timed_out : ErrorKind::unreachable,
               fmt::format("error sending request for url ({})", url));
}
Error body_error(bool timed_out) {
  return Error(timed_out ? ErrorKind::timed_out : ErrorKind::unreachable, "request or response body error");
}

// Only 400 to 599 count as errors, so 304 gives nothing, 404 is a client error and 503 a server
// error.
std::optional<Error> status_error(int status, std::string_view url) {
  if (status < 400 || status > 599) return std::nullopt;
  return Error::http_status(
      status, fmt::format("HTTP status {} error ({}) for url ({})", status < 500 ? "client" : "server",
                          base::status_text(status), url));
}

namespace detail {

// The meeting point of a transfer on the strand and a reader on another thread. The mutex guards
// the fields from chunks to waiter; core and transfer_id are set before the stream is shared and
// stay as they are. A waiter is stored only while chunks is empty and the stream has not ended, so
// new data goes either to the waiter or into the queue.
struct BodyStream {
  std::mutex mutex;
  std::deque<std::string> chunks;
  // Bytes held in chunks, not their number; compared with kMaxBuffered.
  size_t buffered = 0;
  bool ended = false;
  bool paused = false;
  std::optional<Error> error;
  ChunkCallback waiter;
  std::shared_ptr<ClientCore> core;  // the pool outlives an unread body
  std::uint64_t transfer_id = 0;
};

// One request from start() to finish(). While on_head is set, the caller has had no answer; it is
// exchanged for null when the response or the error is posted, which keeps it to one call. curl
// holds raw pointers to this object, its body and its error_text, so it stays at one heap address
// while its unique_ptr moves around.
struct Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  std::string url;
  std::string body;
  HeadCallback on_head;
  int status = 0;
  Headers headers;
  bool saw_location = false;
  bool sent_fresh = false;  // the one retry on a fresh connection was made
  std::shared_ptr<BodyStream> stream;
  ClientCore* core = nullptr;
  std::optional<Error> body_fault;  // why a file part stopped the upload
  char error_text[CURL_ERROR_SIZE] = {};

  // The easy handle goes first because it still refers to the form and the header list.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (mime) curl_mime_free(mime);
    if (header_list) curl_slist_free_all(header_list);
  }
};

// The sending side of one file part: where curl is in the file.
struct FilePartReader {
  FileBody file;
  std::uint64_t offset = 0;
  Transfer* transfer = nullptr;

  // Returning 0 tells curl that the part has ended. The abort code carries no reason, so the error
  // is kept in body_fault, and finish() reports it instead of a general send error.
  static size_t read(char* buffer, size_t size, size_t count, void* user) {
    auto& self = *static_cast<FilePartReader*>(user);
    auto got = self.file.read_at(self.offset, std::span<char>(buffer, size * count));
    if (!got) {
      self.transfer->body_fault = got.error();
      return CURL_READFUNC_ABORT;
    }
    self.offset += *got;
    return *got;
  }
  // Rewinds for a redirect or a second try on a fresh connection.
  static int seek(void* user, curl_off_t offset, int origin) {
    auto& self = *static_cast<FilePartReader*>(user);
    // An offset equal to the size is accepted: it leaves nothing more to read.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > self.file.size())
      return CURL_SEEKFUNC_FAIL;
    self.offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
  static void free(void* user) { delete static_cast<FilePartReader*>(user); }
};

// reading and writing mark a wait in flight, so arm() does not start a second one in that
// direction. The handlers share ownership of the watch, which may therefore outlive its entry in
// sockets; active tells them that it has been released.
struct SocketWatch {
  explicit SocketWatch(const asio::strand<asio::any_io_executor>& strand) : descriptor(strand) {}
  asio::posix::stream_descriptor descriptor;
  int wanted = 0;
  bool reading = false;
  bool writing = false;
  bool active = true;
};

// The engine behind HttpClient. The multi handle, transfers and sockets have no lock of their own:
// start(), cancel() and HttpResponse reach them by posting to the strand, and the Asio handlers
// run there too. The curl callbacks receive plain pointers to this object, so it must outlive the
// multi handle it owns.
struct ClientCore : std::enable_shared_from_this<ClientCore> {
  ClientCore(asio::any_io_executor executor, ClientOptions opts)
      : strand(asio::make_strand(std::move(executor))), timer(strand), options(std::move(opts)) {
    global_init();
    multi = curl_multi_init();
    if (!multi) std::abort();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &ClientCore::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &ClientCore::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }

  ~ClientCore() {
    transfers.clear();
    curl_multi_cleanup(multi);  // closes pooled connections through on_close_socket
    // Comes after the cleanup, during which on_close_socket still erases entries from sockets.
    for (auto& [fd, watch] : sockets) release(*watch);
  }

  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  ClientOptions options;
  CURLM* multi = nullptr;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets;
  std::shared_ptr<ClientCore> keepalive;  // set while transfers run
  std::atomic<std::uint64_t> next_id{1};

  // Ids come from a counter, so a cancel or resume posted for a transfer that has since ended
  // finds nothing. A handle's address could by then belong to another transfer.
  CURL* find_easy(std::uint64_t id) const {
    for (const auto& [easy, transfer] : transfers)
      if (transfer->id == id) return easy;
    return nullptr;
  }
  // The abort code is not among those that finish() sends again. Before the head, on_head receives
  // an error; after it, the body ends with one.
  void cancel(std::uint64_t id) {
    if (CURL* easy = find_easy(id)) finish(easy, CURLE_ABORTED_BY_CALLBACK);
  }

  // --- starting and ending transfers (strand) ---

  void add(std::unique_ptr<Transfer> transfer) {
    // Lets requests in flight run to their end even when the client itself has been dropped;
    // finish() gives the reference up after the last transfer.
    if (!keepalive) keepalive = shared_from_this();
    CURL* easy = transfer->easy;
    // Entered before curl sees the handle, because finish() ignores handles that are not in the
    // map and a failed add would then go unreported.
    transfers.emplace(easy, std::move(transfer));
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) finish(easy, CURLE_FAILED_INIT);
  }

  // Whether a failed transfer only met dead pooled connections: it reused
  // one, never opened one, and no answer byte came.
  static bool died_on_pooled_connections(const Transfer& transfer, CURLcode code) {
    if (code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR && code != CURLE_GOT_NOTHING) return false;
    // sent_fresh limits this to one retry. status leaves 0 with the first status line, so a
    // request that has been answered, even by a redirect, is not repeated.
    if (transfer.sent_fresh || !transfer.on_head || transfer.status != 0) return false;
    long connects = 0, header_bytes = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(transfer.easy, CURLINFO_HEADER_SIZE, &header_bytes);
    return connects == 0 && header_bytes == 0;
  }

  // The common exit for curl's completion messages, cancel() and a failed add. It either restarts
  // the transfer once and keeps it, or takes it out of the map and reports the result. A handle
  // that is no longer in the map is ignored, so ending a transfer twice does nothing the second
  // time.
  void finish(CURL* easy, CURLcode code) {
    auto found = transfers.find(easy);
    if (found == transfers.end()) return;
    if (died_on_pooled_connections(*found->second, code)) {
      logger.debug("http: {}: pooled connection died ({}); sending again on a fresh one", found->second->url,
                   found->second->error_text);
      found->second->sent_fresh = true;
      found->second->error_text[0] = '\0';
      // Taking the handle out and adding it again starts it over with the same Transfer and id, so
      // on_head waits for the second try and a Pending can still cancel it.
      curl_multi_remove_handle(multi, easy);
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      if (curl_multi_add_handle(multi, easy) == CURLM_OK) return;
    }
    // Owned here until the function returns: deliver_head below still queries the easy handle,
    // which the Transfer's destructor frees.
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    transfers.erase(found);
    curl_multi_remove_handle(multi, easy);

    if (code != CURLE_OK)
      logger.debug("http: {} {} failed: {} {}", transfer->url, transfer->status, curl_easy_strerror(code),
                   transfer->error_text);
    if (transfer->on_head) {
      if (code == CURLE_OK) {
        deliver_head(*transfer);
      } else {
        Error error = transfer->body_fault ? *transfer->body_fault
                                           : send_error(transfer->url, code == CURLE_OPERATION_TIMEDOUT);
        post(std::exchange(transfer->on_head, nullptr),
             Result<HttpResponse>(std::unexpected(std::move(error))));
      }
    }
    // Has to follow the block above, where deliver_head may only just have created the stream.
    if (transfer->stream)
      end_body(*transfer->stream,
               code == CURLE_OK ? std::nullopt : std::optional(body_error(code == CURLE_OPERATION_TIMEDOUT)));
    // Given up in a later turn of the strand, so that this reference cannot be the last one while
    // finish() and its caller still use the core.
    if (transfers.empty() && keepalive) asio::post(strand, [self = std::move(keepalive)] {});
  }

  // Runs a user's callback in a turn of its own, not inline. The curl callbacks rely on this: a
  // user's code run inside them could call back into curl or this client in the middle of a
  // transfer.
  template <class Callback, class Value>
  void post(Callback callback, Value value) {
    asio::post(strand, [callback = std::move(callback), value = std::move(value)]() mutable {
      callback(std::move(value));
    });
  }

  // Needs on_head to be set. It runs from on_header at the blank line that ends the final head, or
  // from on_write or finish() if the head is still owed there. The stream is attached to the
  // transfer before the response is posted, so body data has a place to go before the caller has
  // seen the head.
  void deliver_head(Transfer& transfer) {
    auto stream = std::make_shared<BodyStream>();
    stream->core = shared_from_this();
    stream->transfer_id = transfer.id;
    transfer.stream = stream;
    char* effective = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective);
    // curl reports an undeclared length as -1, which becomes an empty optional; 0 remains a
    // declared, empty body.
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    long connects = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &connects);
    HttpResponse response(
        transfer.status, effective ? effective : transfer.url, std::move(transfer.headers),
        length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt,
        connects, std::move(stream));
    post(std::exchange(transfer.on_head, nullptr), Result<HttpResponse>(std::move(response)));
  }

  void end_body(BodyStream& stream, std::optional<Error> error) {
    ChunkCallback waiter;
    // An empty optional in a good Result means the end of the body; a failure replaces it below.
    Result<std::optional<std::string>> value = std::nullopt;
    {
      std::lock_guard lock(stream.mutex);
      if (stream.ended) return;
      stream.ended = true;
      stream.error = error;
      // Chunks still queued are kept: read() hands them out first and reports the end or the error
      // afterwards.
      if (stream.waiter && stream.chunks.empty()) {
        waiter = std::exchange(stream.waiter, nullptr);
        if (error) value = std::unexpected(*error);
      }
    }
    if (waiter) post(std::move(waiter), std::move(value));
  }

  void resume(std::uint64_t id) {
    CURL* easy = find_easy(id);
    auto found = transfers.find(easy);
    // The transfer may have ended since read() posted this call. find_easy then returns null,
    // which is not a key in transfers.
    if (found == transfers.end() || !found->second->stream) return;
    {
      std::lock_guard lock(found->second->stream->mutex);
      if (!found->second->stream->paused) return;
      found->second->stream->paused = false;
    }
    // Called after the flag is cleared and the lock released, because curl may deliver the held
    // data from inside this call. on_write then takes the same mutex and may set paused again.
    curl_easy_pause(easy, CURLPAUSE_CONT);
  }

  // --- curl callbacks (strand, inside curl calls) ---

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (!transfer.on_head) return line.size();  // trailers
    if (line.starts_with("HTTP/")) {
      // A status line begins a new answer, so the headers of an interim answer or a followed
      // redirect do not end up in the final response.
      transfer.headers.clear();
      transfer.saw_location = false;
      long code = 0;
      curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
      transfer.status = static_cast<int>(code);
    } else if (trim(line).empty()) {
      const int code = transfer.status;
      const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
      long redirects = 0;
      curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_COUNT, &redirects);
      // A redirect with a location is left to curl while the count is below the maximum. With a
      // maximum of 3, counts 0, 1 and 2 are followed, and at 3 the redirect itself is delivered.
      // Answers below 200 are interim, and the next head is awaited.
      const bool followed =
          redirect && transfer.saw_location && redirects < transfer.core->options.max_redirects;
      if (code >= 200 && !followed) transfer.core->deliver_head(transfer);
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(trim(line.substr(0, colon)));
      if (base::ascii::iequals(name, "location")) transfer.saw_location = true;
      transfer.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
    }
    return line.size();
  }

  static size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.on_head) transfer.core->deliver_head(transfer);
    BodyStream& stream = *transfer.stream;
    ChunkCallback waiter;
    std::string chunk(data, size * count);
    {
      std::lock_guard lock(stream.mutex);
      if (stream.waiter) {
        waiter = std::exchange(stream.waiter, nullptr);
      } else if (stream.buffered >= kMaxBuffered) {
        stream.paused = true;
        // Tells curl that the chunk was not taken; curl keeps it and passes it in again after
        // resume(), so nothing is lost or doubled.
        return CURL_WRITEFUNC_PAUSE;
      } else {
        stream.buffered += chunk.size();
        stream.chunks.push_back(std::move(chunk));
      }
    }
    // chunk is still whole here, since it is moved into the queue only in the branch that leaves
    // waiter empty.
    if (waiter) transfer.core->post(std::move(waiter), Result<std::optional<std::string>>(std::move(chunk)));
    return size * count;
  }

  static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
    auto* core = static_cast<ClientCore*>(user);
    // start() installs this callback only when tls_setup is set, so the call has a target. A false
    // result fails the connection.
    return core->options.tls_setup(static_cast<SSL_CTX*>(ssl_ctx)) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
  }

  static int on_close_socket(void* user, curl_socket_t fd) {
    // The watch goes before the close: once closed, the number may be given to a new socket while
    // Asio still has the old one registered under it.
    static_cast<ClientCore*>(user)->unwatch(fd);
    return ::close(fd);
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* core = static_cast<ClientCore*>(user);
    if (what == CURL_POLL_REMOVE) {
      core->unwatch(fd);
    } else {
      core->watch(fd, what);
    }
    return 0;
  }

  // curl keeps one timeout for the whole multi handle. Setting a new expiry cancels the earlier
  // wait, whose handler then sees an error and returns; a negative value only cancels. A timeout
  // of 0 goes through the timer as well, because curl must not be entered again from its own
  // callback. The weak reference keeps a waiting timer from holding the client alive.
  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* core = static_cast<ClientCore*>(user);
    if (timeout_ms < 0) {
      core->timer.cancel();
      return 0;
    }
    core->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    core->timer.async_wait([weak = core->weak_from_this()](boost::system::error_code error) {
      if (error) return;
      if (auto self = weak.lock()) self->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // --- sockets (strand) ---

  void watch(curl_socket_t fd, int what) {
    auto& slot = sockets[fd];
    if (!slot) {
      slot = std::make_shared<SocketWatch>(strand);
      boost::system::error_code error;
      slot->descriptor.assign(fd, error);
      if (error) logger.warn("http: cannot watch socket {}: {}", fd, error.message());
    }
    // curl calls again when its interest in a socket changes; the new value replaces the old one,
    // and arm() adds only the wait that is missing.
    slot->wanted = what;
    arm(slot, fd);
  }

  // An Asio wait fires once, so each handler reports to curl and then arms again. action() may
  // itself come back here through on_socket; the flag is cleared beforehand, so that call can
  // start the next wait and the one after action() adds none. A wait for a direction curl no
  // longer wants is left to fire once more and is not renewed.
  void arm(const std::shared_ptr<SocketWatch>& watch, curl_socket_t fd) {
    if (!watch->active) return;
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
      watch->reading = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                   [weak = weak_from_this(), watch, fd](boost::system::error_code error) {
                                     watch->reading = false;
                                     // Cancelling does not reach a handler that is already queued
                                     // with success, so active is checked as well as the error.
                                     if (error || !watch->active) return;
                                     // Only weak, so that idle pooled connections do not keep a
                                     // dropped client alive.
                                     if (auto self = weak.lock()) {
                                       self->action(fd, CURL_CSELECT_IN);
                                       self->arm(watch, fd);
                                     }
                                   });
    }
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
      watch->writing = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                   [weak = weak_from_this(), watch, fd](boost::system::error_code error) {
                                     watch->writing = false;
                                     if (error || !watch->active) return;
                                     if (auto self = weak.lock()) {
                                       self->action(fd, CURL_CSELECT_OUT);
                                       self->arm(watch, fd);
                                     }
                                   });
    }
  }

  static void release(SocketWatch& watch) {
    // Set before the cancel and checked again by arm(), so a handler whose action() closed this
    // very socket does not wait on it anew.
    watch.active = false;
    boost::system::error_code ignored;
    watch.descriptor.cancel(ignored);
    watch.descriptor.release();  // curl owns and closes the socket
  }

  void unwatch(curl_socket_t fd) {
    auto found = sockets.find(fd);
    // Not an error: both on_socket's removal and on_close_socket come here, and the second finds
    // nothing left.
    if (found == sockets.end()) return;
    release(*found->second);
    sockets.erase(found);
  }

  void action(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    int left = 0;
    // curl reports finished transfers only through this queue, so it is drained after each action.
    // The message is invalid once finish() removes the handle, which is why handle and result are
    // passed by value.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }
  }
};

}  // namespace detail

// --- HttpResponse ---

HttpResponse::HttpResponse(int status, std::string url, Headers headers, std::optional<std::uint64_t> length,
                           long new_connections, std::shared_ptr<detail::BodyStream> body)
    : status_(status),
      url_(std::move(url)),
      headers_(std::move(headers)),
      content_length_(length),
      new_connections_(new_connections),
      body_(std::move(body)) {}

// Moving leaves the source without a body, so its destructor does not cancel the transfer that now
// belongs to the new object.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    // The response being replaced gives up its own unfinished body first; otherwise that transfer
    // would go on with nobody to read it.
    abandon();
    status_ = other.status_;
    url_ = std::move(other.url_);
    headers_ = std::move(other.headers_);
    content_length_ = other.content_length_;
    new_connections_ = other.new_connections_;
    body_ = std::move(other.body_);
  }
  return *this;
}

HttpResponse::~HttpResponse() { abandon(); }

// Cancels the transfer unless its body has ended. This may run on any thread, so the cancel is
// posted to the strand; if the transfer ends in between, its id is no longer found and nothing
// happens.
void HttpResponse::abandon() {
  if (!body_) return;
  bool ended;
  {
    std::lock_guard lock(body_->mutex);
    ended = body_->ended;
  }
  if (!ended) {
    auto core = body_->core;
    asio::post(core->strand, [core, id = body_->transfer_id] { core->cancel(id); });
  }
  body_.reset();
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // Searched from the back, so the last of several headers with the same name wins.
  for (auto it = headers_.rbegin(); it != headers_.rend(); ++it)
    if (base::ascii::iequals(it->first, name)) return it->second;
  return std::nullopt;
}

// Answers from the queue, then from the stored end or error, and otherwise leaves the callback for
// on_write or end_body. There is one waiter slot, so a new read must wait for the previous
// callback, and a moved-from response must not be read. The callback is posted to the strand even
// when data is already there.
void HttpResponse::read(ChunkCallback callback) {
  detail::BodyStream& stream = *body_;
  Result<std::optional<std::string>> value = std::nullopt;
  bool resume = false;
  {
    std::lock_guard lock(stream.mutex);
    if (!stream.chunks.empty()) {
      // Everything that has arrived goes in one piece: a reader on a busy
      // thread then takes a large body in a few turns, not one per packet.
      std::string joined = std::move(stream.chunks.front());
      stream.chunks.pop_front();
      // buffered still counts the first chunk too, so one reservation covers the whole piece.
      joined.reserve(stream.buffered);
      for (auto& more : stream.chunks) joined += more;
      stream.chunks.clear();
      stream.buffered = 0;
      value = std::move(joined);
    } else if (stream.ended) {
      // The error stays stored, so further reads after a failure receive it again.
      if (stream.error) value = std::unexpected(*stream.error);
    } else {
      stream.waiter = std::move(callback);
    }
    // Only resume() clears paused, on the strand; if two reads both post a resume, the second
    // finds the flag down and returns.
    resume = stream.paused && stream.buffered < kMaxBuffered;
  }
  auto core = stream.core;
  if (resume) asio::post(core->strand, [core, id = stream.transfer_id] { core->resume(id); });
  if (callback) core->post(std::move(callback), std::move(value));
}

// --- HttpClient ---

HttpClient::HttpClient(asio::any_io_executor executor, ClientOptions options)
    : core_(std::make_shared<detail::ClientCore>(std::move(executor), std::move(options))) {}

// Prepares the easy handle on the calling thread and leaves the multi handle to the posted add().
// A refused request is reported through on_head as well, not by the return value: the Pending is
// then empty and its cancel() does nothing.
HttpClient::Pending HttpClient::start(HttpRequest request, HeadCallback on_head) const {
  auto transfer = std::make_unique<detail::Transfer>();
  transfer->core = core_.get();
  transfer->id = core_->next_id++;
  transfer->url = request.url;
  transfer->on_head = std::move(on_head);

  // The caller sees one general error, and the reason goes to the debug log. Whatever was built so
  // far is freed with transfer when start() returns.
  auto refuse = [&](std::string text) {
    logger.debug("http: {} not sent: {}", request.url, text);
    core_->post(std::exchange(transfer->on_head, nullptr), Result<HttpResponse>(fail("builder error")));
    return Pending();
  };

  CURL* easy = curl_easy_init();
  if (!easy) return refuse("no curl handle");
  transfer->easy = easy;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_text);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Without this curl may use signals for its timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // on_header compares its redirect count with the same option; the two must agree, or a head
  // would be delivered for a redirect that curl still follows.
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, core_->options.max_redirects);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_SSL_ENABLE_ALPN, 0L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &detail::ClientCore::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &detail::ClientCore::on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &detail::ClientCore::on_close_socket);
  // The core rather than the Transfer, because a pooled connection is often closed long after the
  // request that opened it.
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, core_.get());
  if (request.timeout)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  // curl skips the check while we hold the body paused.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  // Fails a transfer whose speed stays below the limit for this long, which catches a silent
  // server even without a total timeout.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  if (core_->options.tls_setup) {
    // The hook's verifier decides; curl's own peer and host checks would
    // refuse a pinned self-signed certificate.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &detail::ClientCore::on_ssl_ctx);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, core_.get());
  }

  bool has_content_type = false;
  // A name with nothing after the colon removes curl's own header; otherwise curl may hold a
  // larger body back, waiting for the server to agree.
  transfer->header_list = curl_slist_append(transfer->header_list, "Expect:");
  for (const auto& [name, value] : request.headers) {
    // curl sends these lines as given, so a colon or line break in a name would change the
    // request; neither is a token character.
    if (!is_header_value(value) || name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return is_token_char(static_cast<unsigned char>(c));
        }))
      return refuse("bad header " + name);
    if (base::ascii::iequals(name, "content-type")) has_content_type = true;
    // curl reads "X-Note:" as an order to drop that header, and "X-Note;" as the header with an
    // empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    transfer->header_list = curl_slist_append(transfer->header_list, line.c_str());
  }

  const std::string& method = request.method;
  if (request.form) {
    transfer->mime = curl_mime_init(easy);
    for (const FormPart& part : *request.form) {
      if (part.content_type && !is_media_type(*part.content_type))
        return refuse("bad media type " + *part.content_type);
      curl_mimepart* mime_part = curl_mime_addpart(transfer->mime);
      curl_mime_name(mime_part, part.name.c_str());
      if (part.file) {
        // The plain pointer stays valid: the form that owns the reader is freed by the Transfer's
        // own destructor.
        auto reader = std::make_unique<detail::FilePartReader>(*part.file, 0, transfer.get());
        // This size enters the announced length, so the reader must supply exactly that many
        // bytes.
        if (curl_mime_data_cb(mime_part, static_cast<curl_off_t>(part.file->size()),
                              &detail::FilePartReader::read, &detail::FilePartReader::seek,
                              &detail::FilePartReader::free, reader.get()) != CURLE_OK)
          return refuse("file part not accepted");
        reader.release();  // curl_mime_free hands it to FilePartReader::free
      } else {
        // curl copies these bytes here, whereas a file part is read only while it is being sent.
        curl_mime_data(mime_part, part.data.data(), part.data.size());
      }
      if (part.filename) curl_mime_filename(mime_part, part.filename->c_str());
      if (part.content_type) curl_mime_type(mime_part, part.content_type->c_str());
    }
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer->mime);
    // A form already implies POST; this changes just the method word.
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.body || method == "POST" || method == "PUT" || method == "PATCH") {
    // POST, PUT and PATCH come here without a body too and send an empty one.
    transfer->body = request.body.value_or("");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
    // curl keeps only the pointer, so it refers to the Transfer's own copy, which must not change
    // until the transfer ends. The explicit size above lets the body contain zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.data());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    // curl would otherwise label every body as a form.
    if (!has_content_type) transfer->header_list = curl_slist_append(transfer->header_list, "Content-Type:");
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);

  Pending pending;
  pending.core_ = core_;
  // Read before the lambda below takes the transfer away.
  pending.id_ = transfer->id;
  asio::post(core_->strand,
             [core = core_, transfer = std::move(transfer)]() mutable { core->add(std::move(transfer)); });
  return pending;
}

void HttpClient::Pending::cancel() const {
  // Holds the core only weakly, so a Pending does not keep a client alive, and cancelling after
  // the request has ended does nothing.
  if (auto core = core_.lock()) asio::post(core->strand, [core, id = id_] { core->cancel(id); });
}

}  // namespace kestrune::net
