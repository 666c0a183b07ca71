/*
 * spawntime: the whole-process cost of commands, measured side by side.
 *
 * usage: spawntime ROUNDS RUNS COMMAND...
 *
 * Each COMMAND is one argument, split at spaces.  A round runs the
 * commands one after another, RUNS times over, with standard output on
 * /dev/null, so that drift in the machine's load falls on all of them
 * alike.  Prints one line per command: the median over rounds of the wall
 * time per run in microseconds, and the median peak RSS of its runs in KiB.
 *
 * The kernel counts the memory a child had before its exec in its peak
 * RSS, so children are forked from this small process, not spawned with a
 * shared address space: build it static to keep that count below theirs.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { max_args = 16 };

struct command {
	char *text;
	char *argv[max_args + 1];
	double *per_run_us; /* one entry a round */
	long *peak_rss_kib; /* one entry a run */
	int done;
};

static void split(struct command *c, char *text)
{
	int n = 0;
	c->text = strdup(text);
	for (char *word = strtok(text, " "); word != NULL && n < max_args; word = strtok(NULL, " "))
		c->argv[n++] = word;
	c->argv[n] = NULL;
}

static double now_us(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

/* Returns the wall time of one whole run in microseconds. */
static double run_once(struct command *c, int null_fd)
{
	int status;
	struct rusage usage;
	double start = now_us();

	pid_t pid = fork();
	if (pid == 0) {
		dup2(null_fd, 1);
		execvp(c->argv[0], c->argv);
		_exit(127);
	}
	if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "spawntime: %s failed\n", c->text);
		exit(1);
	}
	double elapsed = now_us() - start;
	c->peak_rss_kib[c->done++] = usage.ru_maxrss;
	return elapsed;
}

static int by_double(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;
	return (x > y) - (x < y);
}

static int by_long(const void *a, const void *b)
{
	long x = *(const long *)a, y = *(const long *)b;
	return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
	if (argc < 4) {
		fprintf(stderr, "usage: spawntime ROUNDS RUNS COMMAND...\n");
		return 2;
	}
	int rounds = atoi(argv[1]), runs = atoi(argv[2]), count = argc - 3;
	struct command *commands = calloc((size_t)count, sizeof *commands);
	for (int i = 0; i < count; ++i) {
		split(&commands[i], argv[i + 3]);
		commands[i].per_run_us = calloc((size_t)rounds, sizeof(double));
		commands[i].peak_rss_kib = calloc((size_t)(rounds * runs), sizeof(long));
	}

	int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (null_fd < 0) {
		perror("/dev/null");
		return 1;
	}
	for (int r = 0; r < rounds; ++r)
		for (int k = 0; k < runs; ++k)
			for (int j = 0; j < count; ++j) {
				/* No command always goes first. */
				struct command *c = &commands[(j + k) % count];
				c->per_run_us[r] += run_once(c, null_fd) / runs;
			}

	for (int i = 0; i < count; ++i) {
		struct command *c = &commands[i];
		qsort(c->per_run_us, (size_t)rounds, sizeof(double), by_double);
		qsort(c->peak_rss_kib, (size_t)c->done, sizeof(long), by_long);
		printf("%.1f %ld\n", c->per_run_us[rounds / 2], c->peak_rss_kib[c->done / 2]);
	}
	return 0;
}
