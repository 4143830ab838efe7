/* korvane-demo-slave: a Modbus slave to try Korvane without hardware.
 *
 *   korvane-demo-slave [--port N | N]         Modbus TCP on 127.0.0.1 (default port 1502)
 *   korvane-demo-slave --rtu DEVICE [BAUD]    Modbus RTU, slave 1 (default 9600 baud, 8N1)
 *   korvane-demo-slave --help
 *
 * Ctrl+C stops it. Addresses outside the map are answered with exception 2.
 */
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <math.h>
#include <modbus.h>
#include <poll.h>
#include <signal.h>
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
    "       korvane-demo-slave --help\n"
    "\n"
    "A Modbus slave whose values move, to try Korvane without hardware.\n"
    "\n"
    "  -p, --port N        serve Modbus TCP on 127.0.0.1, port N (1 to 65535,\n"
    "                      default 1502); N alone means the same\n"
    "  -r, --rtu DEVICE    serve Modbus RTU as slave 1 on the serial device DEVICE,\n"
    "                      at BAUD baud (default 9600), 8 data bits, no parity,\n"
    "                      1 stop bit\n"
    "  -h, --help          show this help and exit\n"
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

/* The values that move, worked out from the time at each request. */
static void update(modbus_mapping_t* map, double t) {
    map->tab_registers[0] = (uint16_t)((long)t % 65536); /* counter, 1 per second */
    map->tab_registers[1] =
        (uint16_t)(10000 + 5000 * sin(2 * M_PI * t / 60));    /* sine, 60 s period */
    map->tab_registers[2] = (uint16_t)(32760 + (long)t % 16); /* crosses 32767 */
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
}

static void describe(const char* where) {
    printf("korvane-demo-slave serving %s\n", where);
    printf("  holding registers 0-%d: 0 counter (+1/s), 1 sine 5000-15000 (60 s),\n", ENTRIES - 1);
    printf("      2 ramp 32760-32775 (shows negative under Signed), others address x 10\n");
    printf("  input registers 0-%d: 0 temperature x10 near 215, others 1000 + address\n",
           ENTRIES - 1);
    printf("  coils 0-%d: even addresses on; discrete inputs 0-%d: 0 blinks, multiples of 3 on\n",
           ENTRIES - 1, ENTRIES - 1);
    printf("  anything past address %d: exception 2 (Illegal Data Address). Ctrl+C stops.\n",
           ENTRIES - 1);
    fflush(stdout);
}

/* Answers requests until the master goes or Ctrl+C. libmodbus waits for a
 * request without end and restarts the wait when a signal comes, so wait here. */
static void serve(modbus_t* ctx, modbus_mapping_t* map, const struct timespec* start) {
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

int main(int argc, char** argv) {
    static const struct option options[] = {{"port", required_argument, NULL, 'p'},
                                            {"rtu", required_argument, NULL, 'r'},
                                            {"help", no_argument, NULL, 'h'},
                                            {NULL, 0, NULL, 0}};
    const char* port_text = NULL;
    const char* device = NULL;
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
            case 'h':
                fputs(usage_text, stdout);
                return 0;
            case ':':
                return usage_error("option needs a value", argv[optind - 1]);
            default:
                return usage_error("unknown option", argv[optind - 1]);
        }
    }
    /* What is left: the port for TCP, given alone, or the baud rate after --rtu. */
    const char* rest = optind < argc ? argv[optind] : NULL;
    if (argc - optind > 1) {
        return usage_error("too many arguments", argv[optind + 1]);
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
        if (text != NULL && (port = whole_number(text, 1, 65535)) < 0) {
            return usage_error("the port must be a whole number from 1 to 65535", text);
        }
    }

    struct sigaction stop = {0};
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

    if (device != NULL) {
        modbus_t* ctx = modbus_new_rtu(device, (int)baud, 'N', 8, 1);
        if (ctx == NULL || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
            fprintf(stderr, "korvane-demo-slave: cannot open %s: %s\n", device,
                    modbus_strerror(errno));
            return 1;
        }
        char where[256];
        snprintf(where, sizeof where, "Modbus RTU on %s at %ld baud, 8N1, slave 1", device, baud);
        describe(where);
        serve(ctx, map, &start);
        modbus_close(ctx);
        modbus_free(ctx);
    } else {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", (int)port);
        int server = modbus_tcp_listen(ctx, 1);
        if (server < 0) {
            fprintf(stderr, "korvane-demo-slave: cannot listen on 127.0.0.1:%ld: %s\n", port,
                    modbus_strerror(errno));
            return 1;
        }
        char where[128];
        snprintf(where, sizeof where, "Modbus TCP on 127.0.0.1:%ld (any unit id)", port);
        describe(where);
        while (!stopping) {
            if (modbus_tcp_accept(ctx, &server) < 0)
                break;
            printf("master connected\n");
            fflush(stdout);
            serve(ctx, map, &start);
            modbus_close(ctx);
            if (!stopping) {
                printf("master went away\n");
                fflush(stdout);
            }
        }
        close(server);
        modbus_free(ctx);
    }
    modbus_mapping_free(map);
    printf("stopped\n");
    return 0;
}
