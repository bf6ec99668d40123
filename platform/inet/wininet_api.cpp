// WinINet's HTTP functions over the curl engine: every call blocks, as the
// program uses them from worker threads.
#include <wininet.h>
#include <windows.h>

#include "platform/inet/inet_text.h"
#include "platform/inet/proxy_logins.h"
#include "platform/inet/system_proxy.h"
#include "platform/inet/wininet_handles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

using namespace orx::platform::inet;

namespace {

// How long a send waits for the response head (the connection itself is
// bounded by curl's connect time-out).
constexpr std::chrono::milliseconds head_wait{60000};
constexpr std::chrono::milliseconds upload_start_wait{45000};

std::mutex options_mutex;
DWORD max_connections_http11 = 0;  // 0: no limit
DWORD max_connections_http10 = 0;

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HINTERNET fail_handle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

std::string text_or_empty(LPCSTR text) { return text ? text : ""; }

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// CR LF separated header lines of a caller's text (length -1: up to the zero).
std::vector<std::string> header_lines(LPCSTR headers, DWORD length) {
  std::vector<std::string> lines;
  if (!headers) return lines;
  std::string text = length == static_cast<DWORD>(-1) ? std::string(headers) : std::string(headers, length);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = trimmed(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string header_name(const std::string& line) { return lower(trimmed(line.substr(0, line.find(':')))); }

// Adds header lines to a request. curl writes Content-Length itself, from
// the length kept here, so that the request has exactly one.
bool add_headers(http_request& request, const std::vector<std::string>& lines, DWORD modifiers) {
  std::lock_guard hold(request.mutex);
  for (const std::string& line : lines) {
    if (line.find(':') == std::string::npos) return false;
    std::string name = header_name(line);
    if (name == "content-length") {
      std::string value = trimmed(line.substr(line.find(':') + 1));
      char* end = nullptr;
      long long length = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || length < 0) return false;
      request.content_length = length;
      continue;
    }
    if (modifiers & HTTP_ADDREQ_FLAG_REPLACE)
      std::erase_if(request.headers, [&](const std::string& old) { return header_name(old) == name; });
    request.headers.push_back(line);
  }
  return true;
}

// The target as a URL path: bytes outside printable ASCII are escaped.
std::string escaped_target(const std::string& target) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = target.empty() || target[0] != '/' ? "/" : "";
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string> trust_file() {
  // Tests (and a machine whose relay has a private CA) name the CA file here.
  const char* file = std::getenv("ORX_INET_CA_FILE");
  if (!file || !*file) return std::nullopt;
  return std::string(file);
}

exchange_setup setup_for(http_request& request, std::vector<std::string> extra_headers) {
  exchange_setup setup;
  const auto& connection = *request.connection;
  std::string host = connection.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  setup.url = std::string(request.secure() ? "https://" : "http://") + host + ":" + std::to_string(connection.port) +
              escaped_target(request.target);
  setup.agent = connection.root->agent;
  setup.method = request.verb;
  setup.proxy = request.proxy();
  if (setup.proxy) setup.login = remembered_proxy_login(*setup.proxy);
  setup.ca_file = trust_file();
  {
    std::lock_guard hold(request.mutex);
    setup.headers = request.headers;
  }
  for (std::string& line : extra_headers) setup.headers.push_back(std::move(line));
  return setup;
}

// Starts a new exchange for the request in place of the previous one.
std::shared_ptr<http_exchange> begin_exchange(http_request& request, exchange_setup setup) {
  auto exchange = std::make_shared<http_exchange>(std::move(setup));
  std::shared_ptr<http_exchange> previous;
  {
    std::lock_guard hold(request.mutex);
    previous = std::exchange(request.exchange, exchange);
    request.head.reset();
  }
  if (previous) previous->cancel();
  // A close that came meanwhile must not miss the new exchange.
  if (request.closed()) {
    exchange->cancel();
    return nullptr;
  }
  exchange->start();
  return exchange;
}

BOOL take_head(http_request& request, const std::shared_ptr<http_exchange>& exchange, DWORD result) {
  if (result != ERROR_SUCCESS) return fail(result);
  std::lock_guard hold(request.mutex);
  if (request.exchange == exchange) request.head = exchange->head();
  return TRUE;
}

std::shared_ptr<http_exchange> current_exchange(http_request& request) {
  std::lock_guard hold(request.mutex);
  return request.exchange;
}

const char* header_of_level(DWORD level) {
  switch (level) {
    case HTTP_QUERY_CONTENT_LENGTH: return "content-length";
    case HTTP_QUERY_SERVER: return "server";
    case HTTP_QUERY_WWW_AUTHENTICATE: return "www-authenticate";
    case HTTP_QUERY_PROXY_AUTHENTICATE: return "proxy-authenticate";
    default: return nullptr;
  }
}

}  // namespace

HINTERNET WINAPI InternetOpenA(LPCSTR agent, DWORD access_type, LPCSTR proxy, LPCSTR proxy_bypass, DWORD /*flags*/) {
  auto root = std::make_shared<internet_root>();
  root->agent = text_or_empty(agent);
  switch (access_type) {
    case INTERNET_OPEN_TYPE_PRECONFIG: {
      system_proxy_settings settings = read_system_proxy_settings();
      root->proxy = settings.proxy;
      root->bypass = settings.bypass;
      break;
    }
    case INTERNET_OPEN_TYPE_DIRECT: break;
    case INTERNET_OPEN_TYPE_PROXY:
      if (!proxy || !*proxy) return fail_handle(ERROR_INVALID_PARAMETER);
      root->proxy = proxy;
      if (proxy_bypass && *proxy_bypass) root->bypass = proxy_bypass;
      break;
    default: return fail_handle(ERROR_INVALID_PARAMETER);
  }
  return root->publish(nullptr);
}

HINTERNET WINAPI InternetConnectA(HINTERNET internet, LPCSTR server, INTERNET_PORT port, LPCSTR /*user*/,
                                  LPCSTR /*password*/, DWORD service, DWORD /*flags*/, DWORD_PTR /*context*/) {
  auto root = internet_object<internet_root>(internet);
  if (!root) return fail_handle(ERROR_INVALID_HANDLE);
  if (service != INTERNET_SERVICE_HTTP) return fail_handle(ERROR_INVALID_PARAMETER);
  if (!server || !*server) return fail_handle(ERROR_INTERNET_INVALID_URL);
  auto connection = std::make_shared<internet_connection>();
  connection->root = root;
  connection->host = server;
  connection->port = port ? port : INTERNET_DEFAULT_HTTP_PORT;
  return connection->publish(root);
}

HINTERNET WINAPI HttpOpenRequestA(HINTERNET connection_handle, LPCSTR verb, LPCSTR object, LPCSTR /*version*/,
                                  LPCSTR /*referrer*/, LPCSTR* /*accept_types*/, DWORD flags, DWORD_PTR /*context*/) {
  auto connection = internet_object<internet_connection>(connection_handle);
  if (!connection) return fail_handle(ERROR_INVALID_HANDLE);
  auto request = std::make_shared<http_request>();
  request->connection = connection;
  request->verb = verb && *verb ? verb : "GET";
  request->target = object && *object ? object : "/";
  request->flags = flags;
  return request->publish(connection);
}

BOOL WINAPI InternetCloseHandle(HINTERNET handle) {
  auto object = internet_object<internet_handle>(handle);
  if (!object) return fail(ERROR_INVALID_HANDLE);
  object->close();
  return TRUE;
}

BOOL WINAPI InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  if (option != INTERNET_OPTION_MAX_CONNS_PER_SERVER && option != INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER)
    return fail(ERROR_INTERNET_INVALID_OPTION);
  if (handle) return fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (!buffer || length != sizeof(DWORD)) return fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
  DWORD value = 0;
  std::memcpy(&value, buffer, sizeof value);
  if (value == 0) return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard hold(options_mutex);
  (option == INTERNET_OPTION_MAX_CONNS_PER_SERVER ? max_connections_http11 : max_connections_http10) = value;
  // curl speaks HTTP/1.1 only, so both limits bound the same connections.
  curl_engine::instance().set_max_host_connections(
      static_cast<long>(std::max(max_connections_http11, max_connections_http10)));
  return TRUE;
}

BOOL WINAPI InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length) {
  if (!length) return fail(ERROR_INVALID_PARAMETER);
  DWORD value = 0;
  if (option == INTERNET_OPTION_MAX_CONNS_PER_SERVER || option == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER) {
    if (handle) return fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    std::lock_guard hold(options_mutex);
    value = option == INTERNET_OPTION_MAX_CONNS_PER_SERVER ? max_connections_http11 : max_connections_http10;
  } else if (option == INTERNET_OPTION_HANDLE_TYPE) {
    auto object = internet_object<internet_handle>(handle);
    if (!object) return fail(ERROR_INVALID_HANDLE);
    value = object->type();
  } else {
    return fail(ERROR_INTERNET_INVALID_OPTION);
  }
  if (!buffer || *length < sizeof value) {
    *length = sizeof value;
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, &value, sizeof value);
  *length = sizeof value;
  return TRUE;
}

BOOL WINAPI HttpAddRequestHeadersA(HINTERNET request_handle, LPCSTR headers, DWORD length, DWORD modifiers) {
  auto request = internet_object<http_request>(request_handle);
  if (!request) return fail(ERROR_INVALID_HANDLE);
  auto lines = header_lines(headers, length);
  if (lines.empty() || !add_headers(*request, lines, modifiers)) return fail(ERROR_HTTP_INVALID_HEADER);
  return TRUE;
}

BOOL WINAPI HttpSendRequestA(HINTERNET request_handle, LPCSTR headers, DWORD headers_length, LPVOID optional,
                             DWORD optional_length) {
  auto request = internet_object<http_request>(request_handle);
  if (!request) return fail(ERROR_INVALID_HANDLE);
  std::vector<std::string> extra;
  for (std::string& line : header_lines(headers, headers_length)) {
    if (header_name(line) == "content-length") continue;  // the body's own length is sent
    extra.push_back(std::move(line));
  }
  exchange_setup setup = setup_for(*request, std::move(extra));
  if (optional && optional_length) setup.body.assign(static_cast<const char*>(optional), optional_length);
  auto exchange = begin_exchange(*request, std::move(setup));
  if (!exchange) return fail(ERROR_INTERNET_OPERATION_CANCELLED);
  return take_head(*request, exchange, exchange->wait_for_head(head_wait));
}

BOOL WINAPI HttpSendRequestExA(HINTERNET request_handle, LPINTERNET_BUFFERSA buffers_in, LPINTERNET_BUFFERSA /*out*/,
                               DWORD /*flags*/, DWORD_PTR /*context*/) {
  auto request = internet_object<http_request>(request_handle);
  if (!request) return fail(ERROR_INVALID_HANDLE);
  std::optional<int64_t> length;
  {
    std::lock_guard hold(request->mutex);
    length = request->content_length;
  }
  if (!length && buffers_in) length = buffers_in->dwBufferTotal;
  if (!length) return fail(ERROR_INVALID_PARAMETER);
  std::vector<std::string> extra;
  if (buffers_in && buffers_in->lpcszHeader) extra = header_lines(buffers_in->lpcszHeader, buffers_in->dwHeadersLength);
  std::erase_if(extra, [](const std::string& line) { return header_name(line) == "content-length"; });
  exchange_setup setup = setup_for(*request, std::move(extra));
  setup.stream_length = *length;
  auto exchange = begin_exchange(*request, std::move(setup));
  if (!exchange) return fail(ERROR_INTERNET_OPERATION_CANCELLED);
  DWORD result = exchange->wait_for_upload_start(upload_start_wait);
  return result == ERROR_SUCCESS ? TRUE : fail(result);
}

BOOL WINAPI HttpEndRequestA(HINTERNET request_handle, LPINTERNET_BUFFERSA /*out*/, DWORD /*flags*/,
                            DWORD_PTR /*context*/) {
  auto request = internet_object<http_request>(request_handle);
  if (!request) return fail(ERROR_INVALID_HANDLE);
  auto exchange = current_exchange(*request);
  if (!exchange) return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (exchange->upload_owed() > 0) {
    // A body shorter than its Content-Length: the server would wait for the
    // rest, so the request is given up.
    exchange->cancel();
    return fail(ERROR_INTERNET_CONNECTION_ABORTED);
  }
  return take_head(*request, exchange, exchange->wait_for_head(head_wait));
}

BOOL WINAPI HttpQueryInfoA(HINTERNET request_handle, DWORD info_level, LPVOID buffer, LPDWORD buffer_length,
                           LPDWORD index) {
  auto request = internet_object<http_request>(request_handle);
  if (!request) return fail(ERROR_INVALID_HANDLE);
  if (!buffer_length) return fail(ERROR_INVALID_PARAMETER);
  std::optional<response_head> head;
  {
    std::lock_guard hold(request->mutex);
    head = request->head;
  }
  if (!head) return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);

  const DWORD level = info_level & HTTP_QUERY_HEADER_MASK;
  const DWORD wanted = index ? *index : 0;
  std::optional<std::string> value;
  bool indexed = false;
  if (level == HTTP_QUERY_STATUS_CODE) {
    value = std::to_string(head->status);
  } else if (level == HTTP_QUERY_STATUS_TEXT) {
    value = head->status_text;
  } else if (level == HTTP_QUERY_RAW_HEADERS_CRLF) {
    value = head->raw;
  } else if (const char* name = header_of_level(level)) {
    indexed = true;
    DWORD seen = 0;
    for (const auto& [header, text] : head->headers) {
      if (lower(header) != name) continue;
      if (seen++ == wanted) {
        value = text;
        break;
      }
    }
    if (!value) return fail(ERROR_HTTP_HEADER_NOT_FOUND);
  } else {
    return fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
  }

  if (info_level & HTTP_QUERY_FLAG_NUMBER) {
    char* end = nullptr;
    unsigned long long number = std::strtoull(value->c_str(), &end, 10);
    if (value->empty() || *end != '\0' || number > 0xFFFFFFFFull) return fail(ERROR_HTTP_INVALID_HEADER);
    if (!buffer || *buffer_length < sizeof(DWORD)) {
      *buffer_length = sizeof(DWORD);
      return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    DWORD result = static_cast<DWORD>(number);
    std::memcpy(buffer, &result, sizeof result);
    *buffer_length = sizeof result;
  } else {
    if (!buffer || *buffer_length < value->size() + 1) {
      *buffer_length = static_cast<DWORD>(value->size() + 1);
      return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, value->c_str(), value->size() + 1);
    *buffer_length = static_cast<DWORD>(value->size());
  }
  if (indexed && index) *index = wanted + 1;
  return TRUE;
}

BOOL WINAPI InternetQueryDataAvailable(HINTERNET request_handle, LPDWORD available, DWORD /*flags*/,
                                       DWORD_PTR /*context*/) {
  auto request = internet_object<http_request>(request_handle);
  if (!request) return fail(ERROR_INVALID_HANDLE);
  if (!available) return fail(ERROR_INVALID_PARAMETER);
  auto exchange = current_exchange(*request);
  if (!exchange) return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  DWORD count = 0;
  DWORD result = exchange->available(count);
  if (result != ERROR_SUCCESS) return fail(result);
  *available = count;
  return TRUE;
}

BOOL WINAPI InternetReadFile(HINTERNET request_handle, LPVOID buffer, DWORD to_read, LPDWORD read) {
  if (!read) return fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  auto request = internet_object<http_request>(request_handle);
  if (!request) return fail(ERROR_INVALID_HANDLE);
  if (!buffer && to_read) return fail(ERROR_INVALID_PARAMETER);
  auto exchange = current_exchange(*request);
  if (!exchange) return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  DWORD count = 0;
  DWORD result = exchange->read(buffer, to_read, count);
  if (result != ERROR_SUCCESS) return fail(result);
  *read = count;
  return TRUE;
}

BOOL WINAPI InternetWriteFile(HINTERNET request_handle, LPCVOID buffer, DWORD to_write, LPDWORD written) {
  if (!written) return fail(ERROR_INVALID_PARAMETER);
  *written = 0;
  auto request = internet_object<http_request>(request_handle);
  if (!request) return fail(ERROR_INVALID_HANDLE);
  if (!buffer && to_write) return fail(ERROR_INVALID_PARAMETER);
  auto exchange = current_exchange(*request);
  if (!exchange) return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  DWORD count = 0;
  DWORD result = exchange->write(buffer, to_write, count);
  if (result != ERROR_SUCCESS) return fail(result);
  *written = count;
  return TRUE;
}
