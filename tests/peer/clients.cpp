/*
 * Drives the fake server over real loopback sockets, with code that shares nothing with the
 * server's own protocol handling. An HTTP call is described by a plain struct and run on a curl
 * handle of its own, so no connection or option carries over to the next call. The websocket
 * client does its whole setup in the constructor (TCP, then TLS unless the server is plain only,
 * then the upgrade) and afterwards sends every operation to the one stream it opened. Its calls
 * block, and pongs are noticed only while a read is running.
 */
#include "clients.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <array>
#include <optional>

namespace kestrune::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Returning the full byte count tells curl the data was taken; any other number aborts the
// transfer. Appending by length keeps NUL bytes in a body.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}
}  // namespace

HttpResult perform(const HttpCall& call) {
  CURL* curl = curl_easy_init();
  HttpResult result;
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& header : call.headers) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, call.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // curl keeps only the pointer to the body, so `call` must outlive the transfer. The explicit
  // size lets a body contain NUL bytes, and the custom request set above keeps the verb, which
  // POSTFIELDS would otherwise turn into POST.
  if (call.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body->size()));
  }
  curl_blob ca{};
  if (call.ca_pem) {
    ca = curl_blob{const_cast<char*>(call.ca_pem->data()), call.ca_pem->size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  } else {
    // Null removes the default CA file and directory, so an https call without `ca_pem` has no
    // root to verify against.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  // Runs after all other options, so a caller can override any of them.
  if (call.customise) call.customise(curl);
  result.code = curl_easy_perform(curl);
  // Read even after a failed transfer: a body cut off after its head gives both an error code and
  // the status, and the status is 0 when no answer came.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  result.error = error;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

HttpCall trusting(const FakeServer& server, const std::string& path) {
  HttpCall call;
  call.url = server.base_url() + path;
  call.ca_pem = server.certificate().certificate_pem;
  return call;
}

// The callback keeps a reference to `server`, so the endpoint must not be used after that server
// is gone.
WsEndpoint echoing(FakeServer& server) {
  WsEndpoint endpoint;
  endpoint.on_text = [&server](ConnectionId id, const std::string& text) {
    server.send_text(id, "echo:" + text);
  };
  return endpoint;
}

// Once the constructor is done exactly one of `plain` and `secure` holds a stream. `io` and `tls`
// are declared before them so that they are destroyed after the streams that use them.
struct WsClient::Impl {
  // Without permessage-deflate, which the client never offers: less to compile.
  using Plain = websocket::stream<tcp::socket, false>;
  using Secure = websocket::stream<beast::ssl_stream<tcp::socket>, false>;

  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::optional<Plain> plain;
  std::optional<Secure> secure;
  websocket::response_type answer;
  bool refused = false;
  int pongs = 0;

  template <class F>
  decltype(auto) visit(F&& f) {
    return plain ? f(*plain) : f(*secure);
  }
};

WsClient::WsClient(const FakeServer& server, const std::string& path, const Headers& headers)
    : impl_(std::make_unique<Impl>()) {
  tcp::socket socket(impl_->io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  if (server.transport() == Transport::Plain) {
    impl_->plain.emplace(std::move(socket));
  } else {
    impl_->tls.add_certificate_authority(asio::buffer(server.certificate().certificate_pem));
    impl_->tls.set_verify_mode(asio::ssl::verify_peer);
    auto& secure = impl_->secure.emplace(std::move(socket), impl_->tls);
    secure.next_layer().handshake(asio::ssl::stream_base::client);
  }
  impl_->visit([&](auto& ws) {
    // The decorator runs while the handshake builds its request, so it has to be set before that
    // call. It stays in the stream after the constructor returns, hence the copy of `headers`.
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    ws.control_callback([this](websocket::frame_type type, beast::string_view) {
      if (type == websocket::frame_type::pong) ++impl_->pongs;
    });
    beast::error_code ec;
    ws.handshake(impl_->answer, server.address(), path, ec);
    // A declined upgrade is a result to inspect, not a failure: `answer` keeps the server's
    // response. Other handshake errors throw, as do failures to connect or to set up TLS.
    if (ec == websocket::error::upgrade_declined) {
      impl_->refused = true;
    } else if (ec) {
      throw beast::system_error(ec);
    }
  });
}

WsClient::~WsClient() = default;

// The flag decides, not the answer, since an accepted upgrade fills `answer` too, with status 101.
std::optional<unsigned> WsClient::refused_with() const {
  if (!impl_->refused) return std::nullopt;
  return impl_->answer.result_int();
}

// The lookup ignores case, and an absent header gives an empty string.
std::string WsClient::handshake_header(const std::string& name) const {
  return std::string(impl_->answer[name]);
}

void WsClient::send_text(const std::string& text) {
  impl_->visit([&](auto& ws) {
    ws.text(true);
    ws.write(asio::buffer(text));
  });
}

// A control frame carries at most 125 bytes, and a longer payload throws. The pong is counted only
// by a later read().
void WsClient::ping(const std::string& payload) {
  impl_->visit([&](auto& ws) { ws.ping(websocket::ping_data(payload.data(), payload.size())); });
}

void WsClient::close(unsigned code) {
  impl_->visit([&](auto& ws) { ws.close(websocket::close_reason(static_cast<std::uint16_t>(code))); });
}

// Reads one complete message, handling control frames on the way. A normal close and a lost
// connection both give none; close_code() tells them apart.
std::optional<std::string> WsClient::read() {
  return impl_->visit([&](auto& ws) -> std::optional<std::string> {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  });
}

unsigned WsClient::close_code() const {
  return impl_->visit([](auto& ws) { return static_cast<unsigned>(ws.reason().code); });
}

// Verification is off so that the handshake yields whatever certificate is on the wire, without
// relying on what the server object says about itself. The server must accept TLS.
std::string presented_fingerprint(const FakeServer& server) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_verify_mode(asio::ssl::verify_none);
  asio::ssl::stream<tcp::socket> stream(io, tls);
  stream.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  stream.handshake(asio::ssl::stream_base::client);
  X509* certificate = SSL_get1_peer_certificate(stream.native_handle());
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the DER buffer, and the get1 call above took a
  // reference, so both are released below.
  int size = i2d_X509(certificate, &der);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), der, static_cast<unsigned long long>(size));
  OPENSSL_free(der);
  X509_free(certificate);
  std::string text;
  // Bytes 0x0A and 0xFF give "0A:FF"; the 32 bytes of a digest make 95 characters.
  for (unsigned char byte : digest) text += fmt::format("{}{:02X}", text.empty() ? "" : ":", byte);
  return text;
}

int WsClient::pongs_seen() const { return impl_->pongs; }

}  // namespace kestrune::testing
