/* An independent Modbus slave for the tests, built on libmodbus.
 *
 *   libmodbus_slave tcp PORT [DELAY_MS]
 *   libmodbus_slave rtu DEVICE [DELAY_MS]
 *
 * Map from address 0: 100 coils, discrete inputs and input registers, 125
 * holding registers (one whole read); anything past it is answered with
 * exception 2:
 *   coils[i]            = i % 3 == 0
 *   discrete_inputs[i]  = i % 2 == 1
 *   holding[i]          = i * 7, holding[98] = 32768, holding[99] = 65535
 *   input[i]            = 1000 + i
 * DELAY_MS delays every answer (a slow slave). Prints "READY" once it serves.
 */
#include <errno.h>
#include <modbus.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define MAP_SIZE 100
#define HOLDING_SIZE 125

static volatile sig_atomic_t stop = 0;
static void on_signal(int sig) {
    (void)sig;
    stop = 1;
}

static void fill(modbus_mapping_t* map) {
    for (int i = 0; i < MAP_SIZE; ++i) {
        map->tab_bits[i] = (i % 3 == 0);
        map->tab_input_bits[i] = (i % 2 == 1);
        map->tab_input_registers[i] = (uint16_t)(1000 + i);
    }
    for (int i = 0; i < HOLDING_SIZE; ++i) {
        map->tab_registers[i] = (uint16_t)(i * 7);
    }
    map->tab_registers[98] = 32768;
    map->tab_registers[99] = 65535;
}

static void serve(modbus_t* ctx, modbus_mapping_t* map, int delay_ms) {
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop) {
        int rc = modbus_receive(ctx, query);
        if (rc > 0) {
            if (delay_ms > 0)
                usleep((useconds_t)delay_ms * 1000);
            modbus_reply(ctx, query, rc, map);
        } else if (rc == -1 && errno != EMBBADCRC && errno != EMBBADDATA) {
            return; /* connection closed */
        }
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s tcp PORT|rtu DEVICE [DELAY_MS]\n", argv[0]);
        return 2;
    }
    /* No SA_RESTART: a signal must end the accept or receive that waits, or
       the slave would not see it until the next request came. */
    struct sigaction stopping;
    memset(&stopping, 0, sizeof stopping);
    stopping.sa_handler = on_signal;
    sigemptyset(&stopping.sa_mask);
    sigaction(SIGTERM, &stopping, NULL);
    sigaction(SIGINT, &stopping, NULL);
    signal(SIGPIPE, SIG_IGN);
    const int delay_ms = argc > 3 ? atoi(argv[3]) : 0;

    modbus_mapping_t* map = modbus_mapping_new(MAP_SIZE, MAP_SIZE, HOLDING_SIZE, MAP_SIZE);
    fill(map);

    if (strcmp(argv[1], "tcp") == 0) {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", atoi(argv[2]));
        int server = modbus_tcp_listen(ctx, 4);
        if (server < 0) {
            fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
            return 1;
        }
        printf("READY\n");
        fflush(stdout);
        while (!stop) {
            if (modbus_tcp_accept(ctx, &server) < 0)
                break;
            serve(ctx, map, delay_ms);
            modbus_close(ctx);
        }
        close(server);
        modbus_free(ctx);
    } else {
        modbus_t* ctx = modbus_new_rtu(argv[2], 115200, 'N', 8, 1);
        modbus_set_slave(ctx, 1);
        if (modbus_connect(ctx) < 0) {
            fprintf(stderr, "open %s: %s\n", argv[2], modbus_strerror(errno));
            return 1;
        }
        printf("READY\n");
        fflush(stdout);
        serve(ctx, map, delay_ms);
        modbus_close(ctx);
        modbus_free(ctx);
    }
    modbus_mapping_free(map);
    return 0;
}
