/* Times commands in alternating rounds: each round runs every command once,
 * in an order turned by one place from the round before, so that a shift
 * of the machine's load meets all of them alike instead of the runs of
 * one. Before each timed run, the command's preparation (a shell command)
 * runs untimed. A timed run is the command itself, started without a
 * shell in its folder with its input from a file and its output dropped,
 * from fork to its end. Prints, as CSV, each command's median, fastest and
 * slowest run in seconds and its number of runs. Fails when a command or
 * its preparation fails.
 *
 *   rounds RUNS WARMUP SPEC
 *
 * SPEC holds one command a line, its fields separated by tabs: its name,
 * its preparation (may be empty), its folder, its input file, then the
 * program and its arguments.
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MaxCommands = 32, MaxWords = 32, MaxRuns = 10000, LineSize = 8192 };

struct command {
    char line[LineSize];
    char *name, *prepare, *folder, *input;
    char* argv[MaxWords + 1];
    double times[MaxRuns];
    int runs;
};

static struct command commands[MaxCommands];

static int read_spec(const char* path, int* count) {
    FILE* spec = fopen(path, "r");
    if (spec == NULL) {
        perror(path);
        return 1;
    }
    *count = 0;
    char line[LineSize];
    while (fgets(line, sizeof line, spec) != NULL) {
        line[strcspn(line, "\n")] = 0;
        if (line[0] == 0) {
            continue;
        }
        if (*count == MaxCommands) {
            fprintf(stderr, "rounds: more than %d commands\n", MaxCommands);
            return 1;
        }
        struct command* c = &commands[(*count)++];
        memcpy(c->line, line, sizeof line);
        char* fields[MaxWords + 4];
        int n = 0;
        for (char* at = c->line; at != NULL && n < MaxWords + 5; n++) {
            if (n < MaxWords + 4) {
                fields[n] = at;
            }
            at = strchr(at, '\t');
            if (at != NULL) {
                *at++ = 0;
            }
        }
        if (n < 5 || n > MaxWords + 4) {
            fprintf(stderr,
                    "rounds: %s: a line holds a name, a preparation, a folder, an input "
                    "and a program with at most %d words\n",
                    path, MaxWords);
            return 1;
        }
        c->name = fields[0];
        c->prepare = fields[1];
        c->folder = fields[2];
        c->input = fields[3];
        for (int i = 4; i < n; i++) {
            c->argv[i - 4] = fields[i];
        }
        c->argv[n - 4] = NULL;
    }
    fclose(spec);
    return *count == 0;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Starts argv in folder with its input from input and its output dropped;
 * its pid, or -1. */
static pid_t start(char* const* argv, const char* folder, const char* input) {
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(input, O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(folder) != 0) {
            perror(argv[0]);
            _exit(127);
        }
        close(in);
        close(out);
        execvp(argv[0], argv);
        perror(argv[0]);
        _exit(127);
    }
    return pid;
}

/* Waits for pid; 0 when it ended with exit code 0. */
static int finish(pid_t pid, const char* name) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        perror("rounds");
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "rounds: %s failed (status %d)\n", name, status);
        return 1;
    }
    return 0;
}

/* Runs the command once, after its preparation; its time in seconds, or -1
 * when either failed. */
static double run(struct command* c) {
    if (c->prepare[0] != 0) {
        char* shell[] = {"/bin/sh", "-c", c->prepare, NULL};
        if (finish(start(shell, ".", "/dev/null"), c->prepare) != 0) {
            return -1;
        }
    }
    double began = now();
    if (finish(start(c->argv, c->folder, c->input), c->name) != 0) {
        return -1;
    }
    return now() - began;
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    int count = 0;
    if (argc != 4 || read_spec(argv[3], &count) != 0) {
        fprintf(stderr, "usage: rounds RUNS WARMUP SPEC\n");
        return 2;
    }
    int runs = atoi(argv[1]);
    int warmup = atoi(argv[2]);
    if (runs < 1 || runs > MaxRuns || warmup < 0) {
        fprintf(stderr, "rounds: RUNS from 1 to %d, WARMUP 0 or more\n", MaxRuns);
        return 2;
    }
    for (int round = 0; round < warmup + runs; round++) {
        for (int i = 0; i < count; i++) {
            struct command* c = &commands[(round + i) % count];
            double took = run(c);
            if (took < 0) {
                return 1;
            }
            if (round >= warmup) {
                c->times[c->runs++] = took;
            }
        }
    }
    printf("command,median,min,max,runs\n");
    for (int i = 0; i < count; i++) {
        struct command* c = &commands[i];
        qsort(c->times, (size_t)c->runs, sizeof c->times[0], by_value);
        int n = c->runs;
        double median = n % 2 ? c->times[n / 2] : (c->times[n / 2 - 1] + c->times[n / 2]) / 2;
        printf("%s,%.9f,%.9f,%.9f,%d\n", c->name, median, c->times[0], c->times[n - 1], n);
    }
    return 0;
}
