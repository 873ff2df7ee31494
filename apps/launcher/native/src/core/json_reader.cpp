#include "core/json_reader.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {
namespace {

using Json = nlohmann::json;

bool is_json_whitespace(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

bool is_digit(char character) { return character >= '0' && character <= '9'; }

// Hands nlohmann's lexer one byte at a time and notes how far it has read:
// the SAX interface reports no positions of its own except for errors.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* current, const char** read_end)
      : current_(current), read_end_(read_end) {}

  reference operator*() const { return *current_; }
  CountingIterator& operator++() {
    ++current_;
    *read_end_ = current_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return current_ == other.current_; }

 private:
  const char* current_;
  const char** read_end_;
};

// nlohmann's messages read "syntax error while parsing <context> - <what>;
// expected <token>"; the context tells which token the parser wanted.
std::string_view parse_context(std::string_view what) {
  constexpr std::string_view marker = "while parsing ";
  const auto start = what.find(marker);
  if (start == std::string_view::npos) return {};
  const auto context_start = start + marker.size();
  const auto end = what.find(" - ", context_start);
  return what.substr(context_start, end == std::string_view::npos ? end : end - context_start);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string describe_end_of_input(std::string_view what) {
  if (contains(what, "missing closing quote")) return "EOF while parsing a string";
  const std::string_view context = parse_context(what);
  if (context.starts_with("object")) return "EOF while parsing an object";
  if (context == "array") return "EOF while parsing a list";
  return "EOF while parsing a value";
}

// The byte before `offset` that is not whitespace, if any.
std::optional<char> previous_significant(std::string_view text, std::size_t offset) {
  while (offset > 0) {
    --offset;
    if (!is_json_whitespace(text[offset])) return text[offset];
  }
  return std::nullopt;
}

// `position` is the number of bytes read when the parser gave up, so the
// offending byte is the one before it.
std::string describe_syntax_error(std::string_view what, std::string_view text,
                                  std::size_t position) {
  if (contains(what, "invalid string")) {
    if (contains(what, "control character")) {
      return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (contains(what, "backslash") || contains(what, "hex digits")) return "invalid escape";
    return "invalid unicode code point";
  }
  if (contains(what, "invalid number")) return "invalid number";

  const char offending = position > 0 ? text[position - 1] : '\0';
  const bool closes = offending == '}' || offending == ']';
  const bool after_comma = position > 0 && previous_significant(text, position - 1) == ',';
  const std::string_view context = parse_context(what);
  if (context == "object key") {
    return closes && after_comma ? "trailing comma" : "key must be a string";
  }
  if (context == "object separator") return "expected `:`";
  if (context == "object") return "expected `,` or `}`";
  if (context == "array") return "expected `,` or `]`";
  if (closes && after_comma) return "trailing comma";
  return "expected value";
}

class StrictHandler {
 public:
  StrictHandler(std::string_view text, bool locate)
      : text_(text), read_end_(text.data()), locate_(locate) {}

  bool null() { return add(Json(nullptr), consumed()); }
  bool boolean(bool value) { return add(Json(value), consumed()); }
  bool number_integer(Json::number_integer_t value) { return add(Json(value), number_end()); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value), number_end()); }
  bool number_float(Json::number_float_t value, const std::string&) {
    return add(Json(value), number_end());
  }
  bool string(std::string& value) { return add(Json(std::move(value)), consumed()); }
  bool binary(Json::binary_t&) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    if (open_.back().container->contains(name)) {
      // Placed on the byte after the key, where a field-by-field reader notices.
      const std::size_t after_key = std::min(consumed() + 1, text_.size());
      error_ = Error::message(
          describe_at("duplicate field `" + name + "`", location_after(text_, after_key)));
      return false;
    }
    pending_key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (root_done_) {
      error_ = Error::message(describe_at("trailing characters", trailing_location(position)));
      return false;
    }
    const std::string_view what = ex.what();
    // The lexer counts reaching the end as one more byte read.
    if (position > text_.size()) {
      error_ = Error::message(
          describe_at(describe_end_of_input(what), location_after(text_, text_.size())));
    } else {
      error_ = Error::message(
          describe_at(describe_syntax_error(what, text_, position), location_after(text_, position)));
    }
    return false;
  }

  const char** read_end() { return &read_end_; }
  Error take_error() {
    return error_ ? std::move(*error_) : Error::message("expected value");
  }
  LocatedJson take_document() { return std::move(document_); }

 private:
  struct OpenContainer {
    Json* container;
    std::size_t place;
  };

  std::size_t consumed() const { return static_cast<std::size_t>(read_end_ - text_.data()); }

  // Points at the first non-whitespace byte after the value; the parser's
  // own position lies after the whole offending token instead.
  TextLocation trailing_location(std::size_t position) const {
    const auto rest = text_.substr(std::min(root_end_, text_.size()));
    const auto first = std::find_if_not(rest.begin(), rest.end(), is_json_whitespace);
    const std::size_t offset = root_end_ + static_cast<std::size_t>(first - rest.begin());
    return location_after(text_, std::min(offset + 1, std::min(position, text_.size())));
  }

  // The lexer reads one byte past a number to see where it ends; a valid
  // number always ends with a digit. (A digit after a leading zero is the one
  // case this misses, and the parser refuses that text anyway.)
  std::size_t number_end() const {
    const std::size_t read = consumed();
    return read > 0 && !is_digit(text_[read - 1]) ? read - 1 : read;
  }

  // The slot the value went into, and its place when values are located.
  std::pair<Json*, std::size_t> place(Json value) {
    if (open_.empty()) {
      document_.value = std::move(value);
      return {&document_.value, locate_ ? document_.add_place(std::nullopt, "") : 0};
    }
    OpenContainer& parent = open_.back();
    if (parent.container->is_object()) {
      Json& slot = (*parent.container)[pending_key_];
      slot = std::move(value);
      return {&slot, locate_ ? document_.add_place(parent.place, pending_key_) : 0};
    }
    parent.container->push_back(std::move(value));
    const std::size_t index = parent.container->size() - 1;
    return {&parent.container->back(), locate_ ? document_.add_place(parent.place, std::to_string(index)) : 0};
  }

  void note_end(std::size_t place, std::size_t end) {
    if (open_.empty()) {
      root_end_ = end;
      root_done_ = true;
    }
    if (locate_) document_.set_end(place, location_of(end));
  }

  // Values end in the order of the text, so each location is counted on
  // from the one before instead of from the start.
  TextLocation location_of(std::size_t end) {
    end = std::min(end, text_.size());
    if (end < located_offset_) {
      located_offset_ = 0;
      located_ = TextLocation{};
    }
    for (; located_offset_ < end; ++located_offset_) {
      if (text_[located_offset_] == '\n') {
        ++located_.line;
        located_.column = 0;
      } else {
        ++located_.column;
      }
    }
    return located_;
  }

  bool add(Json value, std::size_t end) {
    auto [slot, place_index] = place(std::move(value));
    note_end(place_index, end);
    return true;
  }

  bool open(Json container) {
    auto [slot, place_index] = place(std::move(container));
    open_.push_back({slot, place_index});
    return true;
  }

  bool close() {
    const std::size_t place_index = open_.back().place;
    open_.pop_back();
    note_end(place_index, consumed());
    return true;
  }

  std::string_view text_;
  const char* read_end_;
  bool locate_;
  LocatedJson document_;
  std::vector<OpenContainer> open_;
  std::string pending_key_;
  std::size_t root_end_ = 0;
  bool root_done_ = false;
  std::size_t located_offset_ = 0;
  TextLocation located_;
  std::optional<Error> error_;
};

Result<LocatedJson> parse(std::string_view text, bool locate) {
  // The reader below would skip a byte-order mark; it is no JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return fail(describe_at("expected value", location_after(text, 1)));
  StrictHandler handler(text, locate);
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (!Json::sax_parse(CountingIterator(begin, handler.read_end()),
                       CountingIterator(end, handler.read_end()), &handler)) {
    return fail(handler.take_error());
  }
  return handler.take_document();
}

}  // namespace

TextLocation location_after(std::string_view text, std::size_t consumed) {
  const std::string_view read = text.substr(0, consumed);
  TextLocation location;
  location.line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const auto last_newline = read.rfind('\n');
  location.column = last_newline == std::string_view::npos ? read.size()
                                                           : read.size() - last_newline - 1;
  return location;
}

std::string describe_at(std::string_view message, TextLocation location) {
  return std::string(message) + " at line " + std::to_string(location.line) + " column " +
         std::to_string(location.column);
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // Replacing bad UTF-8 keeps dump() from throwing on text built in memory.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::size_t LocatedJson::add_place(std::optional<std::size_t> parent, std::string key_or_index) {
  const std::size_t place = ends_.size();
  ends_.emplace_back();
  if (parent) children_.emplace(std::pair{*parent, std::move(key_or_index)}, place);
  return place;
}

std::optional<std::size_t> LocatedJson::place_of(const nlohmann::json::json_pointer& pointer) const {
  if (ends_.empty()) return std::nullopt;
  if (pointer.empty()) return 0;
  const auto parent = place_of(pointer.parent_pointer());
  if (!parent) return std::nullopt;
  const auto found = children_.find({*parent, pointer.back()});
  if (found == children_.end()) return std::nullopt;
  return found->second;
}

TextLocation LocatedJson::end_of(const nlohmann::json::json_pointer& pointer) const {
  const auto place = place_of(pointer);
  return place ? ends_[*place] : TextLocation{};
}

Result<nlohmann::json> parse_strict_json(std::string_view text) {
  auto document = CORVANE_TRY(parse(text, /*locate=*/false));
  return std::move(document.value);
}

Result<LocatedJson> parse_strict_json_located(std::string_view text) {
  return parse(text, /*locate=*/true);
}

}  // namespace corvane
