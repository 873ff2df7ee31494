// Host parsing and serialisation: domains, IPv4 in all its numeric forms,
// IPv6 and the opaque hosts of non-special schemes.

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/url_parts.hpp"

namespace corvane::url_detail {
namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool has_forbidden_domain_code_point(std::string_view domain) {
  return std::ranges::any_of(
      domain, [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// --- IPv4 ---

// No IPv4 number can reach 2^32; larger ones stop growing there.
constexpr std::uint64_t ipv4_number_ceiling = std::uint64_t{1} << 32;

// One dot-separated part: decimal, octal with a leading "0", or hex after "0x".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && (input.starts_with("0x") || input.starts_with("0X"))) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input.starts_with('0')) {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min(value * radix + digit, ipv4_number_ceiling);
  }
  return value;
}

// Whether a domain is meant as an IPv4 address: its last label (ignoring one
// trailing dot) is a number, "1.2.3.4", "0x7f.1", "foo.09" alike.
bool ends_in_a_number(std::string_view domain) {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  const std::size_t last_dot = domain.rfind('.');
  const std::string_view last = last_dot == std::string_view::npos ? domain : domain.substr(last_dot + 1);
  if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(errors::invalid_ipv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return fail(errors::invalid_ipv4);
    numbers.push_back(*number);
  }
  const std::uint64_t last = numbers.back();
  numbers.pop_back();
  if (std::ranges::any_of(numbers, [](std::uint64_t number) { return number > 255; }))
    return fail(errors::invalid_ipv4);
  // The last number fills the bytes that the others leave: "1.2.65535" is 1.2.255.255.
  const unsigned last_bytes = static_cast<unsigned>(4 - numbers.size());
  if (last >= (std::uint64_t{1} << (8 * last_bytes))) return fail(errors::invalid_ipv4);
  std::uint64_t address = last;
  for (std::size_t index = 0; index < numbers.size(); ++index) address += numbers[index] << (8 * (3 - index));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// --- IPv6 ---

using Ipv6Address = std::array<std::uint16_t, 8>;

// The address between the brackets, in any of its written forms: "::1",
// "1:0::2", "::ffff:1.2.3.4".
class Ipv6Parser {
 public:
  explicit Ipv6Parser(std::string_view input) : input_(input) {}

  std::optional<Ipv6Address> run() {
    if (c() == ':') {
      if (next() != ':') return std::nullopt;
      pointer_ += 2;
      compress_ = ++piece_index_;
    }
    while (c() != end_of_input) {
      if (piece_index_ == 8) return std::nullopt;
      if (c() == ':') {
        if (compress_) return std::nullopt;
        ++pointer_;
        compress_ = ++piece_index_;
        continue;
      }
      unsigned value = 0;
      std::size_t length = 0;
      while (length < 4 && is_ascii_hex_digit(c())) {
        value = value * 16 + hex_value(c());
        ++pointer_;
        ++length;
      }
      if (c() == '.') {
        if (length == 0) return std::nullopt;
        pointer_ -= length;
        if (!parse_embedded_ipv4()) return std::nullopt;
        break;
      }
      if (c() == ':') {
        ++pointer_;
        if (c() == end_of_input) return std::nullopt;
      } else if (c() != end_of_input) {
        return std::nullopt;
      }
      address_[piece_index_++] = static_cast<std::uint16_t>(value);
    }
    return finish();
  }

 private:
  static constexpr int end_of_input = -1;

  int c() const { return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : end_of_input; }
  int next() const {
    return pointer_ + 1 < input_.size() ? static_cast<unsigned char>(input_[pointer_ + 1]) : end_of_input;
  }
  static unsigned hex_value(int c) {
    return is_ascii_digit(c) ? static_cast<unsigned>(c - '0')
                             : static_cast<unsigned>(ascii_lower(static_cast<char>(c)) - 'a' + 10);
  }

  // The last 32 bits written as dotted decimal, exactly four parts.
  bool parse_embedded_ipv4() {
    if (piece_index_ > 6) return false;
    int numbers_seen = 0;
    while (c() != end_of_input) {
      if (numbers_seen > 0) {
        if (c() != '.' || numbers_seen >= 4) return false;
        ++pointer_;
      }
      if (!is_ascii_digit(c())) return false;
      std::optional<unsigned> part;
      while (is_ascii_digit(c())) {
        const auto digit = static_cast<unsigned>(c() - '0');
        if (part == 0u) return false;  // no leading zeros
        part = part ? *part * 10 + digit : digit;
        if (*part > 255) return false;
        ++pointer_;
      }
      address_[piece_index_] = static_cast<std::uint16_t>(address_[piece_index_] * 0x100 + *part);
      ++numbers_seen;
      if (numbers_seen == 2 || numbers_seen == 4) ++piece_index_;
    }
    return numbers_seen == 4;
  }

  // Moves the pieces after "::" to the end of the address.
  std::optional<Ipv6Address> finish() {
    if (compress_) {
      std::size_t swaps = piece_index_ - *compress_;
      for (std::size_t index = 7; index != 0 && swaps > 0; --index, --swaps)
        std::swap(address_[index], address_[*compress_ + swaps - 1]);
    } else if (piece_index_ != 8) {
      return std::nullopt;
    }
    return address_;
  }

  std::string_view input_;
  std::size_t pointer_ = 0;
  Ipv6Address address_{};
  std::size_t piece_index_ = 0;
  std::optional<std::size_t> compress_;
};

// "[1:0:0:2::3:0]" becomes "[1::2:0:0:3:0]": the first longest run of two or
// more zero pieces is written as "::", hex digits in lower case.
std::string serialize_ipv6(const Ipv6Address& address) {
  std::optional<std::size_t> compress;
  std::size_t longest = 1;
  for (std::size_t start = 0; start < 8;) {
    std::size_t end = start;
    while (end < 8 && address[end] == 0) ++end;
    if (end - start > longest) {
      longest = end - start;
      compress = start;
    }
    start = end == start ? start + 1 : end;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t index = 0; index < 8; ++index) {
    if (compress && index == *compress) {
      out += index == 0 ? "::" : ":";
      index += longest - 1;
      continue;
    }
    const std::uint16_t piece = address[index];
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xFu;
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      out += hex[digit];
    }
    if (index != 7) out += ':';
  }
  out += ']';
  return out;
}

Result<std::string> parse_ipv6(std::string_view input) {
  const std::optional<Ipv6Address> address = Ipv6Parser(input).run();
  if (!address) return fail(errors::invalid_ipv6);
  return serialize_ipv6(*address);
}

// --- other hosts ---

// The host of a non-special URL ("foo://h/"): any text without the
// characters that delimit URL parts, kept as written.
Result<std::string> parse_opaque_host(std::string_view input) {
  if (std::ranges::any_of(input, [](char c) { return is_forbidden_host_code_point(static_cast<unsigned char>(c)); }))
    return fail(errors::invalid_domain_character);
  std::string out;
  percent_encode_append(out, input, c0_control_set);
  return out;
}

Result<std::string> parse_domain(std::string_view input) {
  const std::string domain = to_valid_utf8(percent_decode(input));
  // An ASCII delimiter would survive IDNA unchanged and fail below anyway;
  // testing first also keeps NUL bytes away from the C library.
  if (has_forbidden_domain_code_point(domain)) return fail(errors::invalid_domain_character);
  std::string ascii = CORVANE_TRY(domain_to_ascii(domain));
  if (ascii.empty()) return fail(errors::empty_host);
  // IDNA maps some characters to ASCII ones ("＜" to "<").
  if (has_forbidden_domain_code_point(ascii)) return fail(errors::invalid_domain_character);
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, HostKind kind) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail(errors::invalid_ipv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (kind == HostKind::non_special) return parse_opaque_host(input);
  return parse_domain(input);
}

}  // namespace corvane::url_detail
