// Serves a Unix datagram socket as the system log does and appends each message it receives,
// one a line, to a file, until it is killed. The mount test points a mount's system log here.
// Usage: log_listener SOCKET FILE
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: log_listener SOCKET FILE\n");
        return 2;
    }
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (out < 0 || sock < 0 || std::strlen(argv[1]) >= sizeof addr.sun_path) {
        std::perror("log_listener");
        return 1;
    }
    std::strcpy(addr.sun_path, argv[1]);
    ::unlink(argv[1]);
    if (::bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    char message[65536 + 1];
    for (;;) {
        const ssize_t n = ::recv(sock, message, sizeof message - 1, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("recv");
            return 1;
        }
        // Written whole at once, so that a reader of the file never sees half a line.
        message[n] = '\n';
        if (::write(out, message, size_t(n) + 1) != n + 1) {
            std::perror(argv[2]);
            return 1;
        }
    }
}
