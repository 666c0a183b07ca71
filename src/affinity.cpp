// SPDX-License-Identifier: MIT
// affinity: print the CPU this process is running on, then its CPU
// affinity mask for CPUs 0 to 47 as two rows of digits.
//
// Only the C library is used, so that the program links statically
// against glibc or musl alike and starts as fast as a process can.

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// A kernel built for more CPUs than one cpu_set_t holds refuses a smaller
// set with EINVAL, so the query grows to sets of at most this many CPUs,
// well past the most any x86-64 kernel can be built for.
constexpr size_t max_cpus = 65536;

static void print_rows(const cpu_set_t *set, size_t size)
{
	fputs("CPU affinity found: \n", stdout);
	fflush(stdout);
	for (size_t first = 0; first < 48; first += 24) {
		for (size_t k = 0; k < 24; ++k) {
			putchar(CPU_ISSET_S(first + k, size, set) ? '1' : '0');
			if (k == 11)
				putchar(' ');
		}
		putchar('\n');
		fflush(stdout);
	}
}

// Asks again with sets twice as large while the kernel says EINVAL.  They
// come from the heap, so that the common case keeps a small stack frame.
static void print_large_aff(pid_t pid)
{
	for (size_t size = 2 * sizeof(cpu_set_t); size <= CPU_ALLOC_SIZE(max_cpus); size *= 2) {
		auto *set = static_cast<cpu_set_t *>(malloc(size));
		if (set == nullptr)
			return;
		int result = sched_getaffinity(pid, size, set);
		int error = errno;
		if (result == 0)
			print_rows(set, size);
		free(set);
		if (result == 0 || error != EINVAL)
			return;
	}
}

static void print_aff(pid_t pid)
{
	cpu_set_t set;

	if (sched_getaffinity(pid, sizeof set, &set) == 0)
		print_rows(&set, sizeof set);
	else if (errno == EINVAL)
		print_large_aff(pid);
}

int main()
{
	// Output errors are ignored, and neither a reader that has gone away
	// nor a file-size limit may turn one into a death by signal: the exit
	// status is 0 on every path.
	signal(SIGPIPE, SIG_IGN);
	signal(SIGXFSZ, SIG_IGN);

	pid_t pid = getpid();
	int cpu = sched_getcpu();

	printf("running on CPU %d\n", cpu);
	fflush(stdout);
	print_aff(pid);
	return 0;
}
