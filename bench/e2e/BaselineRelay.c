/* The smallest program that does dialwire's job, for the end-to-end
 * benchmark to measure dialwire against: reads input_event frames from an
 * evdev node and sends one fixed datagram to 127.0.0.1:<port> for each
 * SYN_REPORT. The datagram is an OSC bundle of the size and shape of the one
 * dialwire sends for a turn (four rotation messages), so both put the same
 * bytes on the wire. No framework, no libevdev: open, poll, read, send.
 *
 *   baseline_relay /dev/input/eventN [port]    (port: 8000)
 *
 * Runs until a signal ends it or the node fails (an unplug). */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static size_t putString(unsigned char* at, char const* text) {
    size_t const length = strlen(text) + 1;
    size_t const padded = (length + 3) & ~(size_t)3;
    memset(at, 0, padded);
    memcpy(at, text, length);
    return padded;
}

static size_t putInt32(unsigned char* at, uint32_t value) {
    uint32_t const big = htonl(value);
    memcpy(at, &big, 4);
    return 4;
}

/* One bundle element: its size, then the message. */
static size_t putMessage(unsigned char* at, char const* address, char const* tags, float value) {
    size_t n = 4;
    n += putString(at + n, address);
    n += putString(at + n, tags);
    if (strcmp(tags, ",f") == 0) {
        uint32_t bits;
        memcpy(&bits, &value, 4);
        n += putInt32(at + n, bits);
    }
    putInt32(at, (uint32_t)(n - 4));
    return n;
}

/* "#bundle", time tag 1 (immediately), and the four messages of a turn. */
static size_t buildDatagram(unsigned char* at) {
    size_t n = putString(at, "#bundle");
    n += putInt32(at + n, 0);
    n += putInt32(at + n, 1);
    n += putMessage(at + n, "/powermate/rotation", ",f", 0.01f);
    n += putMessage(at + n, "/powermate/rotation/bounded", ",f", 0.01f);
    n += putMessage(at + n, "/powermate/rotation/cyclic", ",f", 0.01f);
    n += putMessage(at + n, "/powermate/rotation/increment", ",", 0.0f);
    return n;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s /dev/input/eventN [port]\n", argv[0]);
        return 2;
    }
    int const port = argc == 3 ? atoi(argv[2]) : 8000;

    unsigned char datagram[256];
    size_t const size = buildDatagram(datagram);

    int const node = open(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (node < 0) {
        fprintf(stderr, "baseline_relay: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    int const out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (out < 0 || connect(out, (struct sockaddr*)&to, sizeof to) != 0) {
        fprintf(stderr, "baseline_relay: socket: %s\n", strerror(errno));
        return 1;
    }

    struct input_event events[64];
    struct pollfd watched = {node, POLLIN, 0};
    for (;;) {
        if (poll(&watched, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        for (;;) {
            ssize_t const got = read(node, events, sizeof events);
            if (got < 0 && errno == EAGAIN)
                break;
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return 0; /* gone */
            size_t const count = (size_t)got / sizeof events[0];
            for (size_t i = 0; i < count; ++i)
                if (events[i].type == EV_SYN && events[i].code == SYN_REPORT)
                    (void)send(out, datagram, size, 0); /* dropped when nobody listens */
        }
    }
}
