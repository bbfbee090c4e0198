#pragma once
// A streaming JSON text writer, driven value by value:
//
//   json::Writer w(json::Layout::pretty);
//   w.begin_object();
//   w.key("volume");
//   w.number(0.35f);          // "0.35", never 0.3499999940395355
//   w.end_object();
//   std::string text = w.take();
//
// Pretty: two spaces per level, `"key": value`, "{}" and "[]" for empty
// containers, no newline after the last bracket. Compact: no white space.
// Numbers are written in their shortest form that reads back to the same
// value (a float as a float, not widened to double), integral ones with
// ".0"; a value that is not finite is written as the nearest finite one (0
// for NaN), since JSON has no word for it. Texts that are not valid UTF-8
// have each broken sequence replaced by U+FFFD, so the output always is.
//
// Given a ValueSink instead of a layout, the writer hands the same values,
// after the same treatment, to the sink (json::to_value builds an nlohmann
// value that way).
//
// The text it writes may hold secrets (keys, the vault): when its buffer
// grows, the block it leaves is wiped before it goes back to the heap.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrune::json {

enum class Layout { pretty, compact };

namespace detail {
// Makes room for `extra` more bytes in `out`, wiping the block it leaves
// before that is freed; append_wiped grows only through it.
void grow_wiped(std::string& out, std::size_t extra);
inline void append_wiped(std::string& out, std::string_view piece) {
  if (out.capacity() - out.size() < piece.size()) [[unlikely]]
    grow_wiped(out, piece.size());
  out.append(piece);
}
}  // namespace detail

// Receives the values of a Writer that builds something other than text.
// Strings are valid UTF-8, numbers finite, a float already turned into the
// double nearest its shortest decimal.
class ValueSink {
 public:
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void integer(std::int64_t v) = 0;
  virtual void integer(std::uint64_t v) = 0;
  virtual void number(double v) = 0;
  virtual void string(std::string_view s) = 0;
  virtual void key(std::string_view k) = 0;
  virtual void begin(bool array) = 0;
  virtual void end() = 0;

 protected:
  ~ValueSink() = default;
};

class Writer {
 public:
  explicit Writer(Layout layout = Layout::pretty) : pretty_(layout == Layout::pretty) {}
  explicit Writer(ValueSink& sink) : pretty_(false), sink_(&sink) {}

  // The text written so far; the writer is empty afterwards.
  [[nodiscard]] std::string take() { return std::move(out_); }

  void null() { sink_ ? sink_->null() : scalar("null"); }
  void boolean(bool b) { sink_ ? sink_->boolean(b) : scalar(b ? "true" : "false"); }
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  void integer(I v) {
    if (sink_) {
      if constexpr (std::is_signed_v<I>)
        sink_->integer(static_cast<std::int64_t>(v));
      else
        sink_->integer(static_cast<std::uint64_t>(v));
      return;
    }
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    scalar(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
  }
  void number(float v);
  void number(double v);
  void string(std::string_view s);

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The key of the next member of the open object.
  void key(std::string_view k);

 private:
  struct Level {
    bool array;
    std::size_t count = 0;
  };
  template <class F>
  void floating(F v);
  void before_value();
  void scalar(std::string_view text) {
    before_value();
    append(text);
  }
  void append(std::string_view text) { detail::append_wiped(out_, text); }
  void append(char c) { append(std::string_view(&c, 1)); }
  void open(char bracket);
  void close(char bracket);
  void newline_and_indent();
  void append_quoted(std::string_view s);

  bool pretty_;
  ValueSink* sink_ = nullptr;
  std::string out_;
  std::vector<Level> levels_;
};

}  // namespace kestrune::json
