// affinity: print the CPU this process is running on, then its CPU
// affinity mask for CPUs 0 to 47 as two rows of digits.

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

// A kernel built for more CPUs than one cpu_set_t holds refuses a smaller
// set with EINVAL, so the query grows to at most this many sets: 65536
// CPUs, well past the most any x86-64 kernel can be built for.
constexpr std::size_t max_sets = 64;

static void print_aff(pid_t pid)
{
	cpu_set_t sets[max_sets];
	std::size_t size = sizeof(cpu_set_t);

	while (sched_getaffinity(pid, size, sets) != 0) {
		if (errno != EINVAL || size == sizeof sets)
			return;
		size *= 2;
	}

	std::fputs("CPU affinity found: \n", stdout);
	std::fflush(stdout);
	for (std::size_t first = 0; first < 48; first += 24) {
		for (std::size_t k = 0; k < 24; ++k) {
			std::putchar(CPU_ISSET_S(first + k, size, sets) ? '1' : '0');
			if (k == 11)
				std::putchar(' ');
		}
		std::putchar('\n');
		std::fflush(stdout);
	}
}

int main()
{
	// Output errors are ignored, and a reader that has gone away must not
	// turn into a death by SIGPIPE: the exit status is 0 on every path.
	std::signal(SIGPIPE, SIG_IGN);

	pid_t pid = getpid();
	int cpu = sched_getcpu();

	std::printf("running on CPU %d\n", cpu);
	std::fflush(stdout);
	print_aff(pid);
	return 0;
}
