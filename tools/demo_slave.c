/* korvane-demo-slave: a Modbus slave to try Korvane without hardware.
 *
 *   korvane-demo-slave [--port N | N]                 Modbus TCP on 127.0.0.1 (default port 1502)
 *   korvane-demo-slave --rtu DEVICE [BAUD]            Modbus RTU, slave 1 (default 9600 baud, 8N1)
 *   korvane-demo-slave --rtu-over-tcp [--port N | N]  RTU frames, slave 1, over TCP on 127.0.0.1
 *   korvane-demo-slave --help
 *
 * Port 0 picks a free port; the serving line names it. Ctrl+C stops it.
 * Addresses outside the map are answered with exception 2.
 *
 * RTU frames are cut here, not by libmodbus: its receive gives up on a partial
 * frame or noise and skips the request after one for another slave. Each frame
 * whose CRC holds then goes whole to modbus_reply, which answers it.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <math.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Of each kind: as many registers as one read may ask for (Modbus: 125). */
#define ENTRIES 125

static const char usage_text[] =
    "Usage: korvane-demo-slave [--port N | N]\n"
    "       korvane-demo-slave --rtu DEVICE [BAUD]\n"
    "       korvane-demo-slave --rtu-over-tcp [--port N | N]\n"
    "       korvane-demo-slave --help\n"
    "\n"
    "A Modbus slave whose values move, to try Korvane without hardware.\n"
    "\n"
    "  -p, --port N        serve Modbus TCP on 127.0.0.1, port N (0 to 65535,\n"
    "                      default 1502; 0 picks a free port, which the first\n"
    "                      line printed names); N alone means the same\n"
    "  -r, --rtu DEVICE    serve Modbus RTU as slave 1 on the serial device DEVICE,\n"
    "                      at BAUD baud (default 9600), 8 data bits, no parity,\n"
    "                      1 stop bit\n"
    "      --rtu-over-tcp  serve Modbus RTU frames (with their CRC) as slave 1 over\n"
    "                      TCP on 127.0.0.1, as a serial-to-Ethernet gateway does in\n"
    "                      transparent mode; the port is given as for TCP\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Holding registers: 0 counter, 1 sine, 2 ramp, 10-11 a Float32 (ABCD) moving\n"
    "between 15.0 and 25.0; 64-79 the Int64 0x0102030405060708 and 80-95 the\n"
    "Float64 3.141592653589793 as ABCDEFGH, GHEFCDAB, BADCFEHG, HGFEDCBA;\n"
    "100-107 the Float32 400.0 and 108-115 the Int32 -123456789 as ABCD, CDAB,\n"
    "BADC, DCBA (for 0x11223344 ABCD is {0x1122, 0x3344}, CDAB {0x3344, 0x1122},\n"
    "BADC {0x2211, 0x4433}, DCBA {0x4433, 0x2211}); 116-123 the text\n"
    "\"Korvane demo 1.0\", two characters a register, high byte first; the others\n"
    "10 times their address.\n"
    "\n"
    "It prints its register map and serves until Ctrl+C. Addresses past 124 are\n"
    "answered with exception 2 (Illegal Data Address).\n";

static int usage_error(const char* problem, const char* what) {
    fprintf(stderr, "korvane-demo-slave: %s%s%s\n", problem, what ? ": " : "", what ? what : "");
    fprintf(stderr, "Try 'korvane-demo-slave --help' for more information.\n");
    return 2;
}

/* A whole decimal number from minimum to maximum, or -1. */
static long whole_number(const char* text, long minimum, long maximum) {
    if (text == NULL || *text < '0' || *text > '9') {
        return -1;
    }
    char* end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < minimum || value > maximum) {
        return -1;
    }
    return value;
}

static volatile sig_atomic_t stopping = 0;

static void on_stop(int sig) {
    (void)sig;
    stopping = 1;
}

static double seconds_since(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (now.tv_nsec - start->tv_nsec) / 1e9;
}

/* ---- The register map ---- */

/* Holding registers of the known values. */
enum {
    MOVING_FLOAT32 = 10,
    INT64_ORDERS = 64,
    FLOAT64_ORDERS = 80,
    FLOAT32_ORDERS = 100,
    INT32_ORDERS = 108,
    TEXT = 116,
};
static const char text_value[] = "Korvane demo 1.0"; /* 16 characters, 8 registers */

/* The orders of a value over several registers, as this project names them:
 * the letters are the value's bytes, most significant first (0x11223344:
 * A = 0x11 ... D = 0x44), in the order the registers carry them, each
 * register high byte first:
 *   ABCD = {0x1122, 0x3344}
 *   CDAB = the registers reversed {0x3344, 0x1122}
 *   BADC = the bytes swapped in each register {0x2211, 0x4433}
 *   DCBA = both {0x4433, 0x2211}
 * For 64 bits the same: ABCDEFGH, GHEFCDAB reverses the 4 registers,
 * BADCFEHG swaps the bytes in each, HGFEDCBA does both.
 * The value goes four times from first on, in these orders, count registers
 * each: ABCD at first, CDAB after it, then BADC, then DCBA. */
static void put_in_four_orders(uint16_t* registers, int first, uint64_t value, int count) {
    for (int order = 0; order < 4; ++order) {
        const int reversed = order == 1 || order == 3;
        const int swapped = order >= 2;
        uint16_t* block = registers + first + order * count;
        for (int i = 0; i < count; ++i) {
            uint16_t word = (uint16_t)(value >> (16 * (count - 1 - i)));
            if (swapped) {
                word = (uint16_t)((word << 8) | (word >> 8));
            }
            block[reversed ? count - 1 - i : i] = word;
        }
    }
}

static uint32_t float_bits(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

static uint64_t double_bits(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

/* The values that move, worked out from the time at each request. */
static void update(modbus_mapping_t* map, double t) {
    map->tab_registers[0] = (uint16_t)((long)t % 65536); /* counter, 1 per second */
    map->tab_registers[1] =
        (uint16_t)(10000 + 5000 * sin(2 * M_PI * t / 60));    /* sine, 60 s period */
    map->tab_registers[2] = (uint16_t)(32760 + (long)t % 16); /* crosses 32767 */
    const uint32_t level = float_bits((float)(20.0 + 5.0 * sin(2 * M_PI * t / 30)));
    map->tab_registers[MOVING_FLOAT32] = (uint16_t)(level >> 16); /* ABCD: for the chart */
    map->tab_registers[MOVING_FLOAT32 + 1] = (uint16_t)level;
    map->tab_input_registers[0] =
        (uint16_t)(215 + 10 * sin(2 * M_PI * t / 120)); /* 21.5 degC x10 */
    map->tab_input_bits[0] = ((long)t % 2) == 0;        /* blinks every second */
}

static void fill(modbus_mapping_t* map) {
    for (int i = 0; i < ENTRIES; ++i) {
        map->tab_registers[i] = (uint16_t)(i * 10);
        map->tab_input_registers[i] = (uint16_t)(1000 + i);
        map->tab_bits[i] = (i % 2) == 0;
        map->tab_input_bits[i] = (i % 3) == 0;
    }
    uint16_t* const registers = map->tab_registers;
    put_in_four_orders(registers, INT64_ORDERS, 0x0102030405060708u, 4);
    put_in_four_orders(registers, FLOAT64_ORDERS, double_bits(3.141592653589793), 4);
    put_in_four_orders(registers, FLOAT32_ORDERS, float_bits(400.0f), 2);
    put_in_four_orders(registers, INT32_ORDERS, (uint32_t)-123456789, 2);
    for (int i = 0; i < (int)sizeof text_value / 2; ++i) {
        registers[TEXT + i] =
            (uint16_t)((uint8_t)text_value[2 * i] << 8 | (uint8_t)text_value[2 * i + 1]);
    }
}

static void describe(const char* where) {
    printf("korvane-demo-slave serving %s\n", where);
    printf("  holding registers 0-%d: 0 counter (+1/s), 1 sine 5000-15000 (60 s),\n", ENTRIES - 1);
    printf("      2 ramp 32760-32775 (shows negative under Signed),\n");
    printf("      10-11 Float32 ABCD, a sine 15.0-25.0 (30 s),\n");
    printf("      64-79 Int64 0x0102030405060708 and 80-95 Float64 3.141592653589793,\n");
    printf("        each as ABCDEFGH, GHEFCDAB, BADCFEHG, HGFEDCBA (4 registers each),\n");
    printf("      100-107 Float32 400.0 and 108-115 Int32 -123456789,\n");
    printf("        each as ABCD, CDAB, BADC, DCBA (2 registers each),\n");
    printf("      116-123 ASCII \"%s\" (2 characters a register, high byte first),\n", text_value);
    printf("      others address x 10\n");
    printf("  input registers 0-%d: 0 temperature x10 near 215, others 1000 + address\n",
           ENTRIES - 1);
    printf("  coils 0-%d: even addresses on; discrete inputs 0-%d: 0 blinks, multiples of 3 on\n",
           ENTRIES - 1, ENTRIES - 1);
    printf("  anything past address %d: exception 2 (Illegal Data Address). Ctrl+C stops.\n",
           ENTRIES - 1);
    fflush(stdout);
}

/* ---- Modbus TCP, through libmodbus ---- */

/* Answers requests until the master goes or Ctrl+C. libmodbus waits for a
 * request without end and restarts the wait when a signal comes, so wait here. */
static void serve_tcp(modbus_t* ctx, modbus_mapping_t* map, const struct timespec* start) {
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    struct pollfd line = {modbus_get_socket(ctx), POLLIN, 0};
    while (!stopping) {
        if (poll(&line, 1, 200) <= 0) {
            continue;
        }
        const int rc = modbus_receive(ctx, query);
        if (rc > 0) {
            update(map, seconds_since(start));
            modbus_reply(ctx, query, rc, map);
        } else if (rc == -1 && errno != EMBBADCRC && errno != EMBBADDATA) {
            return;
        }
    }
}

/* ---- Modbus RTU frames, cut here ---- */

#define SERVED_SLAVE 1

/* The Modbus CRC-16 (polynomial 0xA001 reflected, from 0xFFFF). */
static uint16_t crc16(const uint8_t* bytes, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
        }
    }
    return crc;
}

enum frame_verdict {
    FRAME_NEEDS_MORE, /* may be a request whose end has not come yet */
    FRAME_WHOLE,      /* a request of known length with a good CRC */
    FRAME_BAD_CRC,    /* a request's length, but not its CRC */
    FRAME_UNKNOWN,    /* a function code whose length is not known, or too long */
};

/* What the bytes from `at` on are. A request of functions 1 to 6 is 8 bytes
 * (slave, function, address, quantity or value, CRC); 15 and 16 add a byte
 * count and that many bytes. At most 256 bytes, the RTU frame's limit. */
static enum frame_verdict frame_at(const uint8_t* at, size_t available, size_t* length) {
    if (available < 2) {
        return FRAME_NEEDS_MORE;
    }
    size_t needed = 0;
    switch (at[1]) {
        case MODBUS_FC_READ_COILS:
        case MODBUS_FC_READ_DISCRETE_INPUTS:
        case MODBUS_FC_READ_HOLDING_REGISTERS:
        case MODBUS_FC_READ_INPUT_REGISTERS:
        case MODBUS_FC_WRITE_SINGLE_COIL:
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
            needed = 8;
            break;
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            if (available < 7) {
                return FRAME_NEEDS_MORE;
            }
            needed = 7 + (size_t)at[6] + 2;
            if (needed > MODBUS_RTU_MAX_ADU_LENGTH) {
                return FRAME_UNKNOWN;
            }
            break;
        default:
            return FRAME_UNKNOWN;
    }
    if (available < needed) {
        return FRAME_NEEDS_MORE;
    }
    *length = needed;
    const uint16_t sent = (uint16_t)(at[needed - 2] | at[needed - 1] << 8); /* low byte first */
    return crc16(at, needed - 2) == sent ? FRAME_WHOLE : FRAME_BAD_CRC;
}

/* Whether the byte count of a write of several coils or registers fits its
 * quantity. libmodbus 3.1.6 does not check it for coils, and for registers it
 * waits and flushes the line before its exception 3. */
static int byte_count_fits(const uint8_t* frame) {
    const unsigned quantity = (unsigned)frame[4] << 8 | frame[5];
    const unsigned count = frame[6];
    if (frame[1] == MODBUS_FC_WRITE_MULTIPLE_COILS) {
        return quantity >= 1 && quantity <= MODBUS_MAX_WRITE_BITS && count == (quantity + 7) / 8;
    }
    if (frame[1] == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        return quantity >= 1 && quantity <= MODBUS_MAX_WRITE_REGISTERS && count == 2 * quantity;
    }
    return 1;
}

struct rtu_slave {
    modbus_t* ctx; /* an RTU context, its socket the line served */
    modbus_mapping_t* map;
    const struct timespec* start;
};

/* A whole frame: slave 1's is answered; a broadcast write (slave 0) is carried
 * out unanswered, a broadcast read is none; another slave's goes unanswered. */
static void take_frame(const struct rtu_slave* slave, const uint8_t* frame, size_t length) {
    const uint8_t address = frame[0];
    const uint8_t function = frame[1];
    const int broadcast = address == MODBUS_BROADCAST_ADDRESS;
    if (!broadcast && address != SERVED_SLAVE) {
        return;
    }
    if (broadcast && function < MODBUS_FC_WRITE_SINGLE_COIL) {
        return;
    }
    if (!byte_count_fits(frame)) {
        if (!broadcast) {
            modbus_reply_exception(slave->ctx, frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        }
        return;
    }
    update(slave->map, seconds_since(slave->start));
    /* libmodbus leaves a broadcast unanswered over RTU. */
    modbus_reply(slave->ctx, frame, (int)length, slave->map);
}

/* The bytes of an RTU line since it last fell silent, cut into frames. A
 * frame is known by its length and CRC; when the bytes at the front are none,
 * they are dropped one by one until a frame with a good CRC starts, or the
 * line falls silent. */
struct rtu_framer {
    uint8_t bytes[2 * MODBUS_RTU_MAX_ADU_LENGTH];
    size_t used;
    int in_step;    /* bytes[0] is where a frame begins: after silence or a whole frame */
    int discarding; /* a request of unknown length: all of it, until silence */
};

static void framer_reset(struct rtu_framer* framer) {
    framer->used = 0;
    framer->in_step = 1;
    framer->discarding = 0;
}

/* Takes the whole frames; at silence, whatever is left is dropped. What stays
 * is the start of a frame, shorter than 256 bytes. */
static void framer_scan(struct rtu_framer* framer, const struct rtu_slave* slave, int silent) {
    size_t from = 0;
    while (from < framer->used) {
        size_t length = 0;
        const enum frame_verdict verdict =
            frame_at(framer->bytes + from, framer->used - from, &length);
        if (verdict == FRAME_WHOLE) {
            take_frame(slave, framer->bytes + from, length);
            from += length;
            framer->in_step = 1;
            continue;
        }
        if (verdict == FRAME_UNKNOWN && framer->in_step && !silent) {
            /* A request that cannot be measured: anything in it could look
             * like a frame, so none of it is taken. */
            framer->discarding = 1;
            from = framer->used;
            break;
        }
        if (verdict == FRAME_NEEDS_MORE && !silent) {
            break;
        }
        framer->in_step = 0; /* no frame starts here: try the next byte */
        from += 1;
    }
    memmove(framer->bytes, framer->bytes + from, framer->used - from);
    framer->used -= from;
    if (silent) {
        framer_reset(framer);
    }
}

static double now_seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + now.tv_nsec / 1e9;
}

/* Serves the RTU line on fd until Ctrl+C (1) or until the line is gone (0,
 * with errno set, 0 for an end of stream). silence_ms: the quiet that ends a
 * frame. */
static int serve_rtu_line(const struct rtu_slave* slave, int fd, int silence_ms) {
    struct rtu_framer framer;
    framer_reset(&framer);
    int pending = 0;      /* bytes came since the line last fell silent */
    double last_byte = 0; /* seconds, CLOCK_MONOTONIC */
    struct pollfd line = {fd, POLLIN, 0};
    while (!stopping) {
        int wait_ms = 200; /* to see Ctrl+C */
        if (pending) {
            const double left_s = last_byte + silence_ms / 1000.0 - now_seconds();
            wait_ms = left_s <= 0 ? 0 : (int)ceil(left_s * 1000);
            wait_ms = wait_ms > 200 ? 200 : wait_ms;
        }
        const int ready = poll(&line, 1, wait_ms);
        if (ready < 0 && errno != EINTR) {
            return 0;
        }
        if (ready <= 0) {
            if (pending && now_seconds() - last_byte >= silence_ms / 1000.0) {
                framer_scan(&framer, slave, 1);
                pending = 0;
            }
            continue;
        }
        uint8_t dropped[MODBUS_RTU_MAX_ADU_LENGTH];
        uint8_t* const into = framer.discarding ? dropped : framer.bytes + framer.used;
        const size_t room = framer.discarding ? sizeof dropped : sizeof framer.bytes - framer.used;
        const ssize_t got = read(fd, into, room);
        if (got == 0) {
            errno = 0;
            return 0;
        }
        if (got < 0) {
            if ((errno == EAGAIN || errno == EINTR) &&
                !(line.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                continue;
            }
            return 0;
        }
        last_byte = now_seconds();
        pending = 1;
        if (!framer.discarding) {
            framer.used += (size_t)got;
            framer_scan(&framer, slave, 0);
        }
    }
    return 1;
}

/* The quiet that ends a frame: the standard's 3.5 characters (11 bits each),
 * but never under 20 ms, since a pty or a socket hands over a frame in pieces
 * as the scheduler pleases (at 9600 baud 3.5 characters are 4 ms). */
static int silence_ms_at(long baud) {
    const int characters_ms = (int)ceil(3.5 * 11 * 1000.0 / (double)baud);
    return characters_ms > 20 ? characters_ms : 20;
}
#define SOCKET_SILENCE_MS 20

/* Waits a second in small steps, so that Ctrl+C ends it. */
static void pause_a_second(void) {
    for (int i = 0; i < 5 && !stopping; ++i) {
        poll(NULL, 0, 200);
    }
}

/* RTU on a serial device. When the device goes (an adapter unplugged, a
 * socat pair ended), it is opened again every second until it is back. */
static int serve_rtu_device(const char* device, long baud, modbus_mapping_t* map,
                            const struct timespec* start) {
    modbus_t* ctx = modbus_new_rtu(device, (int)baud, 'N', 8, 1);
    if (ctx == NULL || modbus_connect(ctx) != 0) {
        fprintf(stderr, "korvane-demo-slave: cannot open %s: %s\n", device, modbus_strerror(errno));
        modbus_free(ctx);
        return 1;
    }
    /* Before an exception 3 libmodbus waits this long and flushes the line, to
     * drop the rest of a frame it misread; these frames come whole. */
    modbus_set_response_timeout(ctx, 0, 1000);
    char where[256];
    snprintf(where, sizeof where, "Modbus RTU on %s at %ld baud, 8N1, slave %d", device, baud,
             SERVED_SLAVE);
    describe(where);
    const struct rtu_slave slave = {ctx, map, start};
    while (!serve_rtu_line(&slave, modbus_get_socket(ctx), silence_ms_at(baud))) {
        fprintf(stderr, "korvane-demo-slave: %s went away (%s); opening it again every second\n",
                device, errno != 0 ? strerror(errno) : "hung up");
        modbus_close(ctx);
        while (!stopping) {
            pause_a_second();
            if (!stopping && modbus_connect(ctx) == 0) {
                printf("%s is back\n", device);
                fflush(stdout);
                break;
            }
        }
        if (stopping) {
            modbus_free(ctx);
            return 0;
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}

/* ---- TCP listening, for both kinds served over it ---- */

static long bound_port(int server) {
    struct sockaddr_in address;
    socklen_t size = sizeof address;
    if (getsockname(server, (struct sockaddr*)&address, &size) != 0) {
        return -1;
    }
    return ntohs(address.sin_port);
}

static int cannot_listen(long port) {
    fprintf(stderr, "korvane-demo-slave: cannot listen on 127.0.0.1:%ld: %s\n", port,
            strerror(errno));
    return 1;
}

static void say(const char* what) {
    printf("%s\n", what);
    fflush(stdout);
}

/* Modbus TCP, any unit id, one master at a time. */
static int serve_modbus_tcp(long port, modbus_mapping_t* map, const struct timespec* start) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", (int)port);
    int server = ctx != NULL ? modbus_tcp_listen(ctx, 1) : -1;
    if (server < 0) {
        const int status = cannot_listen(port);
        modbus_free(ctx);
        return status;
    }
    char where[128];
    snprintf(where, sizeof where, "Modbus TCP on 127.0.0.1:%ld (any unit id)", bound_port(server));
    describe(where);
    while (!stopping) {
        if (modbus_tcp_accept(ctx, &server) < 0)
            break;
        say("master connected");
        serve_tcp(ctx, map, start);
        modbus_close(ctx);
        if (!stopping) {
            say("master went away");
        }
    }
    close(server);
    modbus_free(ctx);
    return 0;
}

/* A connection that came, or -1 once Ctrl+C came first. */
static int accept_master(int server) {
    struct pollfd waiting = {server, POLLIN, 0};
    while (!stopping) {
        if (poll(&waiting, 1, 200) <= 0) {
            continue;
        }
        const int connection = accept(server, NULL, NULL);
        if (connection >= 0) {
            const int yes = 1;
            setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            return connection;
        }
    }
    return -1;
}

/* RTU frames over TCP, slave 1, one master at a time. */
static int serve_rtu_over_tcp(long port, modbus_mapping_t* map, const struct timespec* start) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int yes = 1;
    if (server < 0 || setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(server, (struct sockaddr*)&address, sizeof address) != 0 || listen(server, 1) != 0) {
        return cannot_listen(port);
    }
    /* Its device is never opened: its socket is the connection. libmodbus's
     * RTU back end writes an answer to it with write() (no RTS toggling is
     * set), and modbus_close would try the serial settings on it, so the
     * connection is closed here instead. */
    modbus_t* ctx = modbus_new_rtu("rtu-over-tcp", 9600, 'N', 8, 1);
    if (ctx == NULL) {
        fprintf(stderr, "korvane-demo-slave: %s\n", modbus_strerror(errno));
        close(server);
        return 1;
    }
    modbus_set_response_timeout(ctx, 0, 1000); /* as for a serial device */
    char where[128];
    snprintf(where, sizeof where, "Modbus RTU over TCP on 127.0.0.1:%ld, slave %d",
             bound_port(server), SERVED_SLAVE);
    describe(where);
    const struct rtu_slave slave = {ctx, map, start};
    int connection;
    while ((connection = accept_master(server)) >= 0) {
        say("master connected");
        modbus_set_socket(ctx, connection);
        serve_rtu_line(&slave, connection, SOCKET_SILENCE_MS);
        modbus_set_socket(ctx, -1);
        close(connection);
        if (!stopping) {
            say("master went away");
        }
    }
    modbus_free(ctx);
    close(server);
    return 0;
}

int main(int argc, char** argv) {
    enum { RTU_OVER_TCP = 1000 };
    static const struct option options[] = {{"port", required_argument, NULL, 'p'},
                                            {"rtu", required_argument, NULL, 'r'},
                                            {"rtu-over-tcp", no_argument, NULL, RTU_OVER_TCP},
                                            {"help", no_argument, NULL, 'h'},
                                            {NULL, 0, NULL, 0}};
    const char* port_text = NULL;
    const char* device = NULL;
    int rtu_over_tcp = 0;
    int option;
    opterr = 0; /* the messages below say what is wrong, then how to get help */
    while ((option = getopt_long(argc, argv, ":p:r:h", options, NULL)) != -1) {
        switch (option) {
            case 'p':
                port_text = optarg;
                break;
            case 'r':
                device = optarg;
                break;
            case RTU_OVER_TCP:
                rtu_over_tcp = 1;
                break;
            case 'h':
                fputs(usage_text, stdout);
                return 0;
            case ':':
                return usage_error("option needs a value", argv[optind - 1]);
            default:
                if (optopt == RTU_OVER_TCP || optopt == 'h') { /* --help=x */
                    return usage_error("option takes no value", argv[optind - 1]);
                }
                return usage_error("unknown option", argv[optind - 1]);
        }
    }
    /* What is left: the port for TCP, given alone, or the baud rate after --rtu. */
    const char* rest = optind < argc ? argv[optind] : NULL;
    if (argc - optind > 1) {
        return usage_error("too many arguments", argv[optind + 1]);
    }
    if (device != NULL && rtu_over_tcp) {
        return usage_error("--rtu and --rtu-over-tcp exclude each other", NULL);
    }
    if (device != NULL && port_text != NULL) {
        return usage_error("--rtu and --port exclude each other", NULL);
    }
    if (rest != NULL && device == NULL && port_text != NULL) {
        return usage_error("the port is given twice", rest);
    }
    long port = 1502;
    long baud = 9600;
    if (device != NULL) {
        if (rest != NULL && (baud = whole_number(rest, 1, INT_MAX)) < 0) {
            return usage_error("the baud rate must be a positive whole number", rest);
        }
    } else {
        const char* text = port_text != NULL ? port_text : rest;
        if (text != NULL && (port = whole_number(text, 0, 65535)) < 0) {
            return usage_error("the port must be a whole number from 0 to 65535", text);
        }
    }

    struct sigaction stop;
    memset(&stop, 0, sizeof stop);
    stop.sa_handler = on_stop; /* no SA_RESTART: a blocked accept or select ends on Ctrl+C */
    sigaction(SIGINT, &stop, NULL);
    sigaction(SIGTERM, &stop, NULL);
    signal(SIGPIPE, SIG_IGN);

    modbus_mapping_t* map = modbus_mapping_new(ENTRIES, ENTRIES, ENTRIES, ENTRIES);
    if (map == NULL) {
        fprintf(stderr, "korvane-demo-slave: %s\n", modbus_strerror(errno));
        return 1;
    }
    fill(map);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);

    int status;
    if (device != NULL) {
        status = serve_rtu_device(device, baud, map, &start);
    } else if (rtu_over_tcp) {
        status = serve_rtu_over_tcp(port, map, &start);
    } else {
        status = serve_modbus_tcp(port, map, &start);
    }
    modbus_mapping_free(map);
    if (status == 0) {
        printf("stopped\n");
    }
    return status;
}
