// The basic URL parser of the WHATWG URL Standard: one method per state of its
// state machine, named after the state, in the Standard's order of steps.

#include "core/url.hpp"

#include <algorithm>
#include <array>

#include "core/url_parts.hpp"

namespace corvane {
namespace url_detail {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

// Names are compared exactly, so the scheme must already be lowercased, which scheme_state does
// while collecting it.
constexpr std::array<SpecialScheme, 6> special_schemes = {{
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

const SpecialScheme* find_special_scheme(std::string_view scheme) {
  const auto found = std::ranges::find(special_schemes, scheme, &SpecialScheme::name);
  return found == special_schemes.end() ? nullptr : &*found;
}

// No value both for non-special schemes and for "file", so a port on such a URL is never dropped
// as a default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const SpecialScheme* special = find_special_scheme(scheme);
  return special ? special->default_port : std::nullopt;
}

// The cast keeps bytes of 0x80 and above, which belong to UTF-8 sequences, from comparing as
// negative and being trimmed; 0x00 to 0x1F and space match.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Leading and trailing C0 controls and spaces go, tabs and newlines anywhere
// go, and invalid UTF-8 becomes U+FFFD.
std::string clean_input(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  return to_valid_utf8(cleaned);
}

// "c:" or "c|": a drive letter, which "file:" URLs keep at the start of the path.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text) {
  return text.size() >= 2 && is_windows_drive_letter(text.substr(0, 2)) &&
         (text.size() == 2 || std::string_view("/\\?#").find(text[2]) != std::string_view::npos);
}

// Only `text` is lowered, so `lower` must be passed in lowercase; "%2E" matches "%2e", and texts
// of different lengths never match.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  return std::ranges::equal(text, lower, [](char a, char b) { return ascii_lower(a) == b; });
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

// Percent-encoded dots count too: "%2E%2e" and ".%2e" are both "..".
bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

// One-use parser that keeps its own cleaned copy of the input and reads `base_` only while run()
// works. Each run_state() call handles the byte at pointer_ in the current state, which may switch
// state_, step the pointer back to have the byte read again, or skip ahead past bytes it has
// already checked.
class Parser {
 public:
  Parser(std::string_view input, const Record* base) : input_(clean_input(input)), base_(base) {}

  // With empty input, scheme_start steps back to before the first byte, and the increment brings
  // the pointer back to 0. no_scheme then steps back too, and relative runs at the end of input;
  // pointer_ equals size 0, so the copied base record is returned.
  Result<Record> run() {
    for (;; ++pointer_) {
      CORVANE_TRY_STATUS(run_state());
      // Some states step back by one before the increment; starting over
      // steps back to before the first byte, which the increment undoes.
      if (pointer_ == input_.size()) return std::move(url_);
    }
  }

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  // c() yields 0 to 255 for real bytes, so -1 can never be mistaken for one.
  static constexpr int end_of_input = -1;

  Status run_state() {
    switch (state_) {
      case State::scheme_start: return scheme_start_state();
      case State::scheme: return scheme_state();
      case State::no_scheme: return no_scheme_state();
      case State::special_relative_or_authority: return special_relative_or_authority_state();
      case State::path_or_authority: return path_or_authority_state();
      case State::relative: return relative_state();
      case State::relative_slash: return relative_slash_state();
      case State::special_authority_slashes: return special_authority_slashes_state();
      case State::special_authority_ignore_slashes: return special_authority_ignore_slashes_state();
      case State::authority: return authority_state();
      case State::host: return host_state();
      case State::port: return port_state();
      case State::file: return file_state();
      case State::file_slash: return file_slash_state();
      case State::file_host: return file_host_state();
      case State::path_start: return path_start_state();
      case State::path: return path_state();
      case State::opaque_path: return opaque_path_state();
      case State::query: return query_state();
      case State::fragment: return fragment_state();
    }
    return {};
  }

  // --- reading the input ---

  // The byte at the pointer, or end_of_input.
  int c() const {
    return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : end_of_input;
  }
  // What follows the byte at the pointer.
  std::string_view remaining() const {
    // remaining() leaves out the current byte and serves the "//" lookahead; rest() includes it
    // for the drive-letter checks.
    return pointer_ < input_.size() ? std::string_view(input_).substr(pointer_ + 1) : std::string_view();
  }
  // What starts at the pointer.
  std::string_view rest() const {
    return pointer_ < input_.size() ? std::string_view(input_).substr(pointer_) : std::string_view();
  }
  void step_back() { --pointer_; }  // unsigned wrap before the first byte is intended
  // The scheme is looked up again on every call, so the answer follows scheme changes made later
  // by the relative and file states.
  bool is_special() const { return find_special_scheme(url_.scheme) != nullptr; }
  // "/", and for special URLs also "\".
  bool is_slash(int c) const { return c == '/' || (c == '\\' && is_special()); }
  bool ends_component(int c) const { return c == end_of_input || is_slash(c) || c == '?' || c == '#'; }

  // --- changing the URL ---

  void start_query(State next = State::query) {
    // An empty string rather than no value, so a bare "?" still serialises as "?".
    url_.query = "";
    state_ = next;
  }
  void start_fragment() {
    url_.fragment = "";
    state_ = State::fragment;
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  void shorten_path() {
    auto& path = url_.path_segments;
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path.front())) return;
    if (!path.empty()) path.pop_back();
  }

  // --- the states ---

  Status scheme_start_state() {
    if (is_ascii_alpha(c())) {
      buffer_ += ascii_lower(static_cast<char>(c()));
      state_ = State::scheme;
    } else {
      state_ = State::no_scheme;
      step_back();
    }
    return {};
  }

  Status scheme_state() {
    if (is_ascii_alpha(c()) || is_ascii_digit(c()) || c() == '+' || c() == '-' || c() == '.') {
      buffer_ += ascii_lower(static_cast<char>(c()));
    } else if (c() == ':') {
      // The buffer is left empty, ready for the states that follow.
      url_.scheme = std::exchange(buffer_, {});
      if (url_.scheme == "file") {
        state_ = State::file;
      } else if (is_special() && base_ && base_->scheme == url_.scheme) {
        state_ = State::special_relative_or_authority;
      } else if (is_special()) {
        state_ = State::special_authority_slashes;
      } else if (remaining().starts_with('/')) {
        state_ = State::path_or_authority;
        ++pointer_;
      } else {
        // For example "mailto:x": all that follows the colon goes into the opaque path.
        url_.opaque_path = "";
        state_ = State::opaque_path;
      }
    } else {
      // Not a scheme after all ("example.com:80"): read the input again as
      // a relative reference.
      buffer_.clear();
      state_ = State::no_scheme;
      // For "a/b", the "/" ends the would-be scheme "a"; the pointer wraps so that the increment
      // restarts at byte 0 in no_scheme.
      pointer_ = static_cast<std::size_t>(-1);
    }
    return {};
  }

  Status no_scheme_state() {
    if (!base_) return fail(errors::relative_without_base);
    // Against an opaque base such as "mailto:x" only "#y" resolves, giving "mailto:x#y"; any other
    // input fails.
    if (base_->opaque_path && c() != '#') return fail(errors::relative_with_opaque_base);
    if (base_->opaque_path) {
      url_.scheme = base_->scheme;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      start_fragment();
    } else {
      state_ = base_->scheme == "file" ? State::file : State::relative;
      step_back();
    }
    return {};
  }

  Status special_relative_or_authority_state() {
    // "//h2/p" against a base of the same scheme replaces the authority; anything else is resolved
    // as a relative reference.
    if (c() == '/' && remaining().starts_with('/')) {
      state_ = State::special_authority_ignore_slashes;
      ++pointer_;
    } else {
      state_ = State::relative;
      step_back();
    }
    return {};
  }

  Status path_or_authority_state() {
    if (c() == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      step_back();
    }
    return {};
  }

  Status relative_state() {
    url_.scheme = base_->scheme;
    if (is_slash(c())) {
      state_ = State::relative_slash;
      return {};
    }
    copy_authority_from_base();
    url_.path_segments = base_->path_segments;
    url_.query = base_->query;
    if (c() == '?') {
      start_query();
    } else if (c() == '#') {
      start_fragment();
    } else if (c() != end_of_input) {
      url_.query.reset();
      shorten_path();
      state_ = State::path;
      step_back();
    }
    return {};
  }

  Status relative_slash_state() {
    // In special URLs a backslash counts as a slash, so "\\h" acts like "//h".
    if (is_special() && (c() == '/' || c() == '\\')) {
      state_ = State::special_authority_ignore_slashes;
    } else if (c() == '/') {
      state_ = State::authority;
    } else {
      copy_authority_from_base();
      state_ = State::path;
      step_back();
    }
    return {};
  }

  Status special_authority_slashes_state() {
    if (c() == '/' && remaining().starts_with('/')) {
      ++pointer_;
    } else {
      step_back();
    }
    state_ = State::special_authority_ignore_slashes;
    return {};
  }

  Status special_authority_ignore_slashes_state() {
    if (c() != '/' && c() != '\\') {
      state_ = State::authority;
      step_back();
    }
    return {};
  }

  // Collects "user:password@" when there is an "@"; the last "@" ends it.
  Status authority_state() {
    if (c() == '@') {
      // For "a@b@h" the first "@" turns "a" into the username; at the second the buffer "b"
      // becomes "%40b", keeping the earlier "@" as text in the userinfo.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      append_userinfo(std::exchange(buffer_, {}));
    } else if (ends_component(c())) {
      if (at_sign_seen_ && buffer_.empty()) return fail(errors::empty_host);
      // Rewinds to the byte before the host text; after the increment the host state starts right
      // after the last "@". For "u@h/", at "/" the buffer is "h", so the pointer moves back 2 to
      // the "@".
      pointer_ -= buffer_.size() + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      buffer_ += static_cast<char>(c());
    }
    return {};
  }

  void append_userinfo(std::string_view userinfo) {
    for (char byte : userinfo) {
      // Only the first ":" splits username from password; later colons go into the password,
      // encoded as userinfo_set says.
      if (byte == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      percent_encode_append(password_token_seen_ ? url_.password : url_.username, std::string_view(&byte, 1),
                            userinfo_set);
    }
  }

  Status host_state() {
    // Colons inside brackets are part of an IPv6 host, so "[::1]:8080" splits only at the colon
    // after "]".
    if (c() == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail(errors::empty_host);
      CORVANE_TRY_STATUS(set_host_from_buffer());
      state_ = State::port;
    } else if (ends_component(c())) {
      step_back();
      if (is_special() && buffer_.empty()) return fail(errors::empty_host);
      CORVANE_TRY_STATUS(set_host_from_buffer());
      state_ = State::path_start;
    } else {
      if (c() == '[') inside_brackets_ = true;
      if (c() == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c());
    }
    return {};
  }

  Status set_host_from_buffer() {
    url_.host = CORVANE_TRY(parse_host(buffer_, is_special() ? HostKind::special : HostKind::non_special));
    buffer_.clear();
    return {};
  }

  Status port_state() {
    // Only digits are allowed, so "h:8a" fails with invalid_port.
    if (is_ascii_digit(c())) {
      buffer_ += static_cast<char>(c());
    } else if (ends_component(c())) {
      if (!buffer_.empty()) {
        CORVANE_TRY_STATUS(set_port_from_buffer());
        buffer_.clear();
      }
      state_ = State::path_start;
      step_back();
    } else {
      return fail(errors::invalid_port);
    }
    return {};
  }

  Status set_port_from_buffer() {
    std::uint32_t port = 0;
    for (char digit : buffer_) {
      port = port * 10 + static_cast<std::uint32_t>(digit - '0');
      // Checked after each digit, so the value never goes past 65535 * 10 + 9 and cannot overflow;
      // "65536" fails at its last digit.
      if (port > 65535) return fail(errors::invalid_port);
    }
    if (default_port(url_.scheme) == port) {
      url_.port.reset();
    } else {
      url_.port = static_cast<std::uint16_t>(port);
    }
    return {};
  }

  Status file_state() {
    url_.scheme = "file";
    // A file URL always has a host; "" unless a base or the input supplies one.
    url_.host = "";
    if (c() == '/' || c() == '\\') {
      state_ = State::file_slash;
      return {};
    }
    if (!base_ || base_->scheme != "file") {
      state_ = State::path;
      step_back();
      return {};
    }
    url_.host = base_->host;
    url_.path_segments = base_->path_segments;
    url_.query = base_->query;
    if (c() == '?') {
      start_query();
    } else if (c() == '#') {
      start_fragment();
    } else if (c() != end_of_input) {
      url_.query.reset();
      // A leading drive letter replaces the base path instead of resolving against it.
      if (!starts_with_windows_drive_letter(rest())) {
        shorten_path();
      } else {
        url_.path_segments.clear();
      }
      state_ = State::path;
      step_back();
    }
    return {};
  }

  Status file_slash_state() {
    if (c() == '/' || c() == '\\') {
      state_ = State::file_host;
      return {};
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(rest()) && !base_->path_segments.empty() &&
          is_normalized_windows_drive_letter(base_->path_segments.front()))
        url_.path_segments.push_back(base_->path_segments.front());
    }
    state_ = State::path;
    step_back();
    return {};
  }

  Status file_host_state() {
    // A colon does not end a file host, since file URLs take no port.
    if (c() != end_of_input && c() != '/' && c() != '\\' && c() != '?' && c() != '#') {
      buffer_ += static_cast<char>(c());
      return {};
    }
    step_back();
    if (is_windows_drive_letter(buffer_)) {
      // "file://c:/x" names a drive, not a host: the buffer goes to the path.
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host = "";
      state_ = State::path_start;
    } else {
      std::string host = CORVANE_TRY(parse_host(buffer_, HostKind::special));
      url_.host = host == "localhost" ? "" : std::move(host);
      buffer_.clear();
      state_ = State::path_start;
    }
    return {};
  }

  Status path_start_state() {
    if (is_special()) {
      state_ = State::path;
      if (c() != '/' && c() != '\\') step_back();
    } else if (c() == '?') {
      start_query();
    } else if (c() == '#') {
      start_fragment();
    } else if (c() != end_of_input) {
      state_ = State::path;
      if (c() != '/') step_back();
    }
    return {};
  }

  Status path_state() {
    if (!ends_component(c())) {
      // The byte is percent-encoded into the segment one at a time, with path_set.
      percent_encode_append(buffer_, std::string_view(&input_[pointer_], 1), path_set);
      return {};
    }
    const bool slash = is_slash(c());
    // "/a/b/.." gives [a] after shorten_path, then "" because no slash follows, so the path is
    // "/a/"; with "/a/b/../" the slash case pushes nothing and the next segment continues from
    // [a].
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!slash) url_.path_segments.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!slash) url_.path_segments.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path_segments.empty() && is_windows_drive_letter(buffer_))
        buffer_[1] = ':';
      url_.path_segments.push_back(buffer_);
    }
    buffer_.clear();
    if (c() == '?') start_query();
    if (c() == '#') start_fragment();
    return {};
  }

  Status opaque_path_state() {
    if (c() == '?') {
      start_query();
    } else if (c() == '#') {
      start_fragment();
    } else if (c() != end_of_input) {
      // Opaque paths are encoded with the C0 control set only, so they keep almost all bytes as
      // typed.
      percent_encode_append(*url_.opaque_path, std::string_view(&input_[pointer_], 1), c0_control_set);
    }
    return {};
  }

  Status query_state() {
    if (c() != '#' && c() != end_of_input) {
      buffer_ += static_cast<char>(c());
      return {};
    }
    // The query is gathered whole and encoded once it ends, with the set chosen by whether the
    // scheme is special.
    percent_encode_append(*url_.query, buffer_, is_special() ? special_query_set : query_set);
    buffer_.clear();
    if (c() == '#') start_fragment();
    return {};
  }

  Status fragment_state() {
    // Everything up to the end belongs to the fragment, including any later "#", which goes
    // through fragment_set.
    if (c() != end_of_input)
      percent_encode_append(*url_.fragment, std::string_view(&input_[pointer_], 1), fragment_set);
    return {};
  }

  const std::string input_;
  const Record* const base_;
  std::size_t pointer_ = 0;
  State state_ = State::scheme_start;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  Record url_;
};

std::string serialize_path(const Record& record) {
  // An opaque path is already serialised; a hierarchical one is "/" before each segment, so [a,""]
  // gives "/a/".
  if (record.opaque_path) return *record.opaque_path;
  std::string out;
  for (const std::string& segment : record.path_segments) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string serialize(const Record& record, std::string_view path) {
  std::string out = record.scheme + ':';
  if (record.host) {
    out += "//";
    // Userinfo and "@" appear only when either part is non-empty, and ":" only with a password.
    if (!record.username.empty() || !record.password.empty()) {
      out += record.username;
      if (!record.password.empty()) out += ':' + record.password;
      out += '@';
    }
    out += *record.host;
    // The port was already dropped when it equalled the default, so only a non-default port is
    // written.
    if (record.port) out += ':' + std::to_string(*record.port);
  } else if (!record.opaque_path && record.path_segments.size() > 1 && record.path_segments.front().empty()) {
    // Without it, "foo:/.//p" would serialise as "foo://p", whose "p" reads as a host.
    out += "/.";
  }
  out += path;
  if (record.query) out += '?' + *record.query;
  if (record.fragment) out += '#' + *record.fragment;
  return out;
}

}  // namespace
}  // namespace url_detail

// path_ must be initialised before href_ because serialize reads it; Url declares record_, path_,
// href_ in that order.
Url::Url(url_detail::Record record)
    : record_(std::move(record)),
      path_(url_detail::serialize_path(record_)),
      href_(url_detail::serialize(record_, path_)) {}

Result<Url> Url::parse(std::string_view input) {
  // Without a base, any input that doesn't start with a scheme fails with relative_without_base.
  return Url(CORVANE_TRY(url_detail::Parser(input, nullptr).run()));
}

Result<Url> Url::parse(std::string_view input, const Url& base) {
  return Url(CORVANE_TRY(url_detail::Parser(input, &base.record_).run()));
}

std::optional<std::string_view> Url::password() const {
  // An empty stored password is reported as none, the same as no password.
  if (record_.password.empty()) return std::nullopt;
  return record_.password;
}

std::optional<std::string_view> Url::host() const {
  if (!record_.host) return std::nullopt;
  return *record_.host;
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  return record_.port ? record_.port : url_detail::default_port(record_.scheme);
}

std::optional<std::string_view> Url::query() const {
  if (!record_.query) return std::nullopt;
  return *record_.query;
}

std::optional<std::string_view> Url::fragment() const {
  if (!record_.fragment) return std::nullopt;
  return *record_.fragment;
}

bool Url::is_special() const { return url_detail::find_special_scheme(record_.scheme) != nullptr; }

std::optional<Url::TupleOrigin> Url::tuple_origin() const {
  if (record_.scheme == "blob") {
    // A blob URL ("blob:https://host/uuid") belongs to the origin of the URL in its path.
    const Result<Url> inner = Url::parse(path_);
    // Only http and https inner URLs give a tuple; their tuple_origin takes the ordinary branch,
    // so this recursion goes one level deep.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->tuple_origin();
    return std::nullopt;
  }
  // Non-special schemes and file have opaque origins, shown as "null".
  if (!is_special() || record_.scheme == "file") return std::nullopt;
  return TupleOrigin{record_.scheme, *record_.host, record_.port};
}

std::string Url::origin() const {
  const std::optional<TupleOrigin> tuple = tuple_origin();
  if (!tuple) return "null";
  std::string out = tuple->scheme + "://" + tuple->host;
  if (tuple->port) out += ':' + std::to_string(*tuple->port);
  return out;
}

bool Url::same_origin(const Url& other) const {
  const std::optional<TupleOrigin> mine = tuple_origin();
  // An opaque origin on this side returns false at once, so two "null" origins never compare
  // equal.
  return mine && mine == other.tuple_origin();
}

}  // namespace corvane
