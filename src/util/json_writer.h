#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::json {

// The one writer for every JSON text this program produces (command replies, event payloads,
// metadata files). Keys come out in the order they are written; floats in the shortest form
// that reads back to the same value of their own width; non-finite numbers as null.
// Reading JSON is nlohmann-json's job, not this class's.
class Writer {
 public:
  enum class Style { Compact, Pretty };

  explicit Writer(Style style = Style::Compact) : style_(style) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& boolean(bool value);
  Writer& null();
  Writer& number(double value);
  Writer& number(float value);
  Writer& number(std::int64_t value);
  Writer& number(std::uint64_t value);
  Writer& number(int value) { return number(static_cast<std::int64_t>(value)); }
  Writer& number(unsigned value) { return number(static_cast<std::uint64_t>(value)); }
  Writer& optional_string(const std::optional<std::string>& text);
  // Inserts an already written JSON value as it is.
  Writer& raw(std::string_view json);

  // Shorthands for one member of an object.
  template <typename T>
  Writer& member(std::string_view name, const T& value) {
    key(name);
    return write(value);
  }

  const std::string& str() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  Writer& write(std::string_view v) { return string(v); }
  Writer& write(const std::string& v) { return string(v); }
  Writer& write(const char* v) { return string(v); }
  Writer& write(bool v) { return boolean(v); }
  Writer& write(double v) { return number(v); }
  Writer& write(float v) { return number(v); }
  Writer& write(std::int64_t v) { return number(v); }
  Writer& write(std::uint64_t v) { return number(v); }
  Writer& write(int v) { return number(v); }
  Writer& write(unsigned v) { return number(v); }
  Writer& write(std::nullptr_t) { return null(); }
  Writer& write(const std::optional<std::string>& v) { return optional_string(v); }

  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_and_indent();

  struct Level {
    bool empty = true;
  };
  Style style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Appends `text` as a JSON string literal (quotes included) to `out`.
void append_escaped(std::string& out, std::string_view text);

// Shortest round-trip decimal forms, as the writer prints them ("0.1", "2.0", "1e21", "null").
std::string format_double(double value);
std::string format_float(float value);

}  // namespace trelvik::json
