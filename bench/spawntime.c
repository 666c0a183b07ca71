/* SPDX-License-Identifier: MIT */
/*
 * spawntime: the whole-process cost of commands, measured side by side.
 *
 * usage: spawntime time ROUNDS RUNS COMMAND :: COMMAND :: ...
 *        spawntime rss RUNS COMMAND :: COMMAND :: ...
 *        spawntime storm ROUNDS RUNS AT_ONCE COMMAND :: COMMAND :: ...
 *
 * A COMMAND is its words as separate arguments, so paths may hold spaces;
 * "::" ends each.  Every run has standard output on /dev/null and must exit 0.
 *
 * time:  a round runs each command RUNS times, interleaved and in rotating
 *        order, so that drift in the machine's load falls on all alike.
 *        Prints, a line per command, the median over rounds of the wall time
 *        per run in microseconds, and the mean of the minor page faults per
 *        run (from the child's rusage).
 * rss:   runs each command RUNS times under ptrace and reads its peak RSS
 *        (VmHWM) at its exit, which counts the program's own pages only:
 *        a child's ru_maxrss also counts what it held as a copy of this
 *        process before its exec.  Prints the median in KiB, a line per
 *        command.
 * storm: RUNS runs of a command with AT_ONCE of them running at any time,
 *        as the launchers of a parallel job start them, in ROUNDS rounds
 *        that take the commands in rotating order.  Prints the runs per
 *        second, a line per round and a column per command.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int null_fd = -1;

static void die(const char *what)
{
	perror(what);
	exit(1);
}

static double now_us(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

/* posix_spawn shares this process's memory until the exec, as launchers
 * do, so the cost measured is the program's and not a copy of this one. */
static pid_t start(char **argv)
{
	pid_t pid;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, null_fd, 1);
	int error = posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	if (error != 0) {
		fprintf(stderr, "spawntime: %s: %s\n", argv[0], strerror(error));
		exit(1);
	}
	return pid;
}

static pid_t start_traced(char **argv)
{
	pid_t pid = fork();
	if (pid < 0)
		die("fork");
	if (pid == 0) {
		dup2(null_fd, 1);
		if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0)
			_exit(126);
		execvp(argv[0], argv);
		_exit(127);
	}
	return pid;
}

static void check_status(char **argv, int status)
{
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "spawntime: %s failed (wait status %d)\n", argv[0], status);
		exit(1);
	}
}

/* Wall time of one run in microseconds; adds its minor faults to *faults. */
static double run_once(char **argv, long *faults)
{
	int status;
	struct rusage usage;
	double begin = now_us();
	pid_t pid = start(argv);
	if (wait4(pid, &status, 0, &usage) != pid)
		die("wait4");
	double wall = now_us() - begin;
	check_status(argv, status);
	*faults += usage.ru_minflt;
	return wall;
}

static long vm_hwm_kib(pid_t pid)
{
	char path[64], line[256];
	long kib = -1;
	snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
	FILE *status = fopen(path, "re");
	if (status == NULL)
		die(path);
	while (fgets(line, sizeof line, status) != NULL)
		if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
			break;
	fclose(status);
	return kib;
}

/* Peak RSS of one run, read while it is stopped on its way out. */
static long rss_once(char **argv)
{
	int status;
	long kib = -1;
	pid_t pid = start_traced(argv);
	if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
		die("waitpid");
	if (ptrace(PTRACE_SETOPTIONS, pid, NULL, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0)
		die("PTRACE_SETOPTIONS");
	int signal = 0;
	for (;;) {
		if (ptrace(PTRACE_CONT, pid, NULL, signal) != 0)
			die("PTRACE_CONT");
		if (waitpid(pid, &status, 0) != pid)
			die("waitpid");
		if (!WIFSTOPPED(status))
			break;
		signal = 0;
		if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
			kib = vm_hwm_kib(pid);
		else
			signal = WSTOPSIG(status);
	}
	check_status(argv, status);
	return kib;
}

static int by_double(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;
	return (x > y) - (x < y);
}

/* Splits argv at "::" in place; returns the number of commands. */
static int split(char **argv, char ***commands, int most)
{
	int count = 0;
	for (char **word = argv; *word != NULL && count < most;) {
		commands[count++] = word;
		while (*word != NULL && strcmp(*word, "::") != 0)
			++word;
		if (*word != NULL)
			*word++ = NULL;
	}
	return count;
}

static double median(double *values, int count)
{
	qsort(values, (size_t)count, sizeof *values, by_double);
	return values[count / 2];
}

static void time_commands(int rounds, int runs, char ***commands, int count)
{
	double *per_run = calloc((size_t)(rounds * count), sizeof *per_run);
	long *faults = calloc((size_t)count, sizeof *faults);
	for (int r = 0; r < rounds; ++r)
		for (int k = 0; k < runs; ++k)
			for (int j = 0; j < count; ++j) {
				int i = (j + k) % count; /* no command always goes first */
				per_run[i * rounds + r] += run_once(commands[i], &faults[i]) / runs;
			}
	for (int i = 0; i < count; ++i)
		printf("%.1f\t%.1f\n", median(per_run + i * rounds, rounds),
		       (double)faults[i] / (rounds * runs));
	free(faults);
	free(per_run);
}

static void rss_commands(int runs, char ***commands, int count)
{
	double *kib = calloc((size_t)runs, sizeof *kib);
	for (int i = 0; i < count; ++i) {
		for (int k = 0; k < runs; ++k)
			kib[k] = (double)rss_once(commands[i]);
		printf("%.0f\n", median(kib, runs));
	}
	free(kib);
}

/* Runs per second of RUNS runs by AT_ONCE workers, each running its share
 * one after another, so that no single launcher's fork rate sets the pace. */
static double storm_once(int runs, int at_once, char **argv)
{
	double begin = now_us();
	for (int w = 0; w < at_once; ++w) {
		pid_t worker = fork();
		if (worker < 0)
			die("fork");
		if (worker == 0) {
			long faults = 0;
			for (int k = w; k < runs; k += at_once)
				run_once(argv, &faults);
			_exit(0);
		}
	}
	int status;
	while (wait(&status) > 0)
		check_status(argv, status);
	return runs / ((now_us() - begin) / 1e6);
}

static void storm_commands(int rounds, int runs, int at_once, char ***commands, int count)
{
	double rate[64];
	for (int r = 0; r < rounds; ++r) {
		for (int j = 0; j < count; ++j) {
			int i = (j + r) % count;
			rate[i] = storm_once(runs, at_once, commands[i]);
		}
		for (int i = 0; i < count; ++i)
			printf("%.0f%c", rate[i], i + 1 < count ? ' ' : '\n');
	}
}

int main(int argc, char **argv)
{
	enum { most = 64 };
	char **commands[most];
	const char *mode = argc > 1 ? argv[1] : "";

	null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (null_fd < 0)
		die("/dev/null");
	if (strcmp(mode, "time") == 0 && argc > 4) {
		int count = split(argv + 4, commands, most);
		time_commands(atoi(argv[2]), atoi(argv[3]), commands, count);
	} else if (strcmp(mode, "rss") == 0 && argc > 3) {
		int count = split(argv + 3, commands, most);
		rss_commands(atoi(argv[2]), commands, count);
	} else if (strcmp(mode, "storm") == 0 && argc > 5) {
		int count = split(argv + 5, commands, most);
		storm_commands(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), commands, count);
	} else {
		fprintf(stderr, "usage: spawntime time ROUNDS RUNS COMMAND :: ...\n"
				"       spawntime rss RUNS COMMAND :: ...\n"
				"       spawntime storm ROUNDS RUNS AT_ONCE COMMAND :: ...\n");
		return 2;
	}
	return 0;
}
