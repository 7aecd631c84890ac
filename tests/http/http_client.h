// A plain HTTP/1.1 client over a loopback socket: the request path goes out byte for byte
// as given (no client tidies "..", "%2e" or "//" away), and the answer is read to the
// server's close.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace lrit_test {

struct http_answer {
  int status = 0;  // 0: no answer
  std::string headers;
  std::string body;
  size_t received = 0;  // bytes read in all, head included
};

// A connected socket to 127.0.0.1:`port`, or -1.
inline int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` as it stands and reads the answer to the server's close; `seconds`
// bounds each wait when the server never answers. Reading stops once more than
// `max_bytes` came (`received` then tells how many), for servers that would send far more
// than any answer should hold.
inline http_answer HttpExchange(int port, const std::string& request, int seconds = 60,
                                size_t max_bytes = SIZE_MAX) {
  http_answer answer;
  const int fd = ConnectLoopback(port);
  if (fd < 0) return answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    close(fd);
    return answer;
  }
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) <= 0) break;
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
    if (got.size() > max_bytes) break;
  }
  close(fd);
  answer.received = got.size();
  const size_t end = got.find("\r\n\r\n");
  if (got.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
  answer.status = std::atoi(got.c_str() + 9);
  answer.headers = got.substr(0, end);
  answer.body = got.substr(end + 4);
  return answer;
}

// GET `path`; `seconds` bounds the wait when the server never answers.
inline http_answer HttpGet(int port, const std::string& path, int seconds = 60) {
  return HttpExchange(
      port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
      seconds);
}

// The value of the answer's field `name` (matched without regard to case), or "".
inline std::string HeaderValue(const http_answer& answer, const std::string& name) {
  std::string lower_headers = answer.headers, lower_name = name;
  for (char& c : lower_headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : lower_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower_headers.find("\r\n" + lower_name + ":");
  if (at == std::string::npos) return "";
  size_t from = at + 3 + name.size();
  while (from < answer.headers.size() && answer.headers[from] == ' ') ++from;
  const size_t end = answer.headers.find("\r\n", from);
  return answer.headers.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace lrit_test
