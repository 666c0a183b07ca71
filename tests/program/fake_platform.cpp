// SPDX-License-Identifier: MIT
// fake_platform: run a program under ptrace and answer its CPU queries the
// way a test asks, so tests reach masks and kernels this machine does not
// have.  Tracing works on any binary, static ones included, which
// LD_PRELOAD cannot reach.
//
// usage: fake_platform [OPTION]... -- PROGRAM [ARG]...
//   --mask LIST     answer sched_getaffinity with the CPUs in LIST (0-3,48)
//   --possible N    the kernel's possible CPUs (default 1024): as the kernel
//                   does, refuse a set of fewer bits with EINVAL
//   --errno N       fail every sched_getaffinity with errno N
//   --no-cpu        leave the current CPU unknowable (no rseq, no vDSO,
//                   getcpu fails), so sched_getcpu returns -1
//   --stack BYTES   run the program with RLIMIT_STACK set to BYTES
//   --log FILE      write a line to FILE for each descriptor the program
//                   holds at exec, each affinity query and each write or
//                   writev to standard output, in the order they happen
//
// Exits as the program did: with its status, or killed by its signal.
// It speaks x86-64's system calls, and i386's where it is built for i386
// (on an x86-64 kernel, the compat path), tracing a program of its own kind.

#include <dirent.h>
#include <elf.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
	bool fake_mask = false;
	std::vector<std::uint64_t> mask;
	long possible = 1024;
	long fail_errno = 0;
	bool no_cpu = false;
	long stack = 0;
	FILE *log = nullptr;
	char **command = nullptr;
};

// The tracee's machine word, the unit of PTRACE_PEEKDATA and POKEDATA.
constexpr std::uint64_t machine_word = sizeof(long);

#if defined(__x86_64__)
std::uint64_t stack_pointer(const user_regs_struct &regs) { return regs.rsp; }
void skip_call(user_regs_struct &regs) { regs.orig_rax = static_cast<unsigned long long>(-1); }
void set_return(user_regs_struct &regs, long value) { regs.rax = static_cast<unsigned long long>(value); }
#elif defined(__i386__)
std::uint64_t stack_pointer(const user_regs_struct &regs) { return static_cast<unsigned long>(regs.esp); }
void skip_call(user_regs_struct &regs) { regs.orig_eax = -1; }
void set_return(user_regs_struct &regs, long value) { regs.eax = value; }
#else
#error "fake_platform speaks the system calls of x86-64 and i386 only"
#endif

[[noreturn]] void die(const char *what)
{
	std::fprintf(stderr, "fake_platform: %s: %s\n", what, std::strerror(errno));
	std::exit(125);
}

[[noreturn]] void usage(const char *what)
{
	std::fprintf(stderr, "fake_platform: %s\n"
			     "usage: fake_platform [--mask LIST] [--possible N] [--errno N]"
			     " [--no-cpu] [--stack BYTES] [--log FILE] -- PROGRAM [ARG]...\n",
		     what);
	std::exit(125);
}

long parse_number(const char *text)
{
	char *end = nullptr;
	errno = 0;
	long value = std::strtol(text, &end, 10);
	if (errno != 0 || end == text || *end != '\0' || value < 0)
		usage("bad number");
	return value;
}

void add_cpu(std::vector<std::uint64_t> &mask, long cpu)
{
	auto at = static_cast<std::size_t>(cpu / 64);
	if (mask.size() <= at)
		mask.resize(at + 1);
	mask[at] |= std::uint64_t{1} << (cpu % 64);
}

// A list such as "0-3,11,48": ranges and single CPUs, comma-separated.
std::vector<std::uint64_t> parse_list(const std::string &list)
{
	std::vector<std::uint64_t> mask;
	std::size_t from = 0;
	while (from < list.size()) {
		std::size_t comma = list.find(',', from);
		if (comma == std::string::npos)
			comma = list.size();
		std::string item = list.substr(from, comma - from);
		std::size_t dash = item.find('-');
		long low = parse_number(item.substr(0, dash).c_str());
		long high = dash == std::string::npos ? low : parse_number(item.substr(dash + 1).c_str());
		if (high < low)
			usage("bad CPU range");
		for (long cpu = low; cpu <= high; ++cpu)
			add_cpu(mask, cpu);
		from = comma + 1;
	}
	return mask;
}

Options parse_options(int argc, char **argv)
{
	Options opt;
	int i = 1;
	for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
		std::string name = argv[i];
		if (name == "--no-cpu") {
			opt.no_cpu = true;
			continue;
		}
		if (i + 1 >= argc)
			usage("option needs a value");
		const char *value = argv[++i];
		if (name == "--mask") {
			opt.fake_mask = true;
			opt.mask = parse_list(value);
		} else if (name == "--possible") {
			opt.possible = parse_number(value);
		} else if (name == "--errno") {
			opt.fail_errno = parse_number(value);
		} else if (name == "--stack") {
			opt.stack = parse_number(value);
		} else if (name == "--log") {
			opt.log = std::fopen(value, "we");
			if (opt.log == nullptr)
				die(value);
		} else {
			usage("unknown option");
		}
	}
	if (i + 1 >= argc)
		usage("no program given");
	if (static_cast<long>(opt.mask.size()) > (opt.possible + 63) / 64)
		usage("mask holds CPUs beyond --possible");
	opt.command = argv + i + 1;
	return opt;
}

void poke(pid_t pid, std::uint64_t addr, unsigned long value)
{
	if (ptrace(PTRACE_POKEDATA, pid, static_cast<unsigned long>(addr), value) != 0)
		die("PTRACE_POKEDATA");
}

std::uint64_t peek(pid_t pid, std::uint64_t addr)
{
	errno = 0;
	long value = ptrace(PTRACE_PEEKDATA, pid, static_cast<unsigned long>(addr), nullptr);
	if (errno != 0)
		die("PTRACE_PEEKDATA");
	return static_cast<unsigned long>(value);
}

// Right after exec the stack holds argc, argv, envp and then the auxiliary
// vector.  Hiding its vDSO entry sends getcpu and friends to real syscalls,
// which can then be answered.
void hide_vdso(pid_t pid)
{
	user_regs_struct regs{};
	if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
		die("PTRACE_GETREGS");
	std::uint64_t sp = stack_pointer(regs);
	std::uint64_t p = sp + machine_word * (peek(pid, sp) + 2);
	while (peek(pid, p) != 0)
		p += machine_word;
	for (p += machine_word; peek(pid, p) != AT_NULL; p += 2 * machine_word)
		if (peek(pid, p) == AT_SYSINFO_EHDR)
			poke(pid, p, AT_IGNORE);
}

// What the kernel would answer for a set of `size` bytes at `addr`.
long answer_affinity(const Options &opt, pid_t pid, std::uint64_t size, std::uint64_t addr)
{
	if (opt.fail_errno != 0)
		return -opt.fail_errno;
	if (size * 8 < static_cast<std::uint64_t>(opt.possible) || size % machine_word != 0)
		return -EINVAL;
	// The kernel's own set is of 64-bit words, on the compat path too; an
	// x86 tracee takes them little-endian, a machine word at a time.
	std::uint64_t copied = std::min(size, static_cast<std::uint64_t>((opt.possible + 63) / 64 * 8));
	for (std::uint64_t at = 0; at < copied; at += machine_word) {
		auto i = static_cast<std::size_t>(at / 8);
		std::uint64_t bits = i < opt.mask.size() ? opt.mask[i] >> (8 * (at % 8)) : 0;
		poke(pid, addr + at, static_cast<unsigned long>(bits));
	}
	return static_cast<long>(copied);
}

bool is_faked(const Options &opt, std::uint64_t nr)
{
	if (nr == SYS_sched_getaffinity)
		return opt.fake_mask || opt.fail_errno != 0;
	return opt.no_cpu && (nr == SYS_getcpu || nr == SYS_rseq);
}

// The result a faked call returns, computed at its exit.
long answer(const Options &opt, pid_t pid, const __ptrace_syscall_info &call)
{
	if (call.entry.nr != SYS_sched_getaffinity)
		return -ENOSYS;
	return answer_affinity(opt, pid, call.entry.args[1], call.entry.args[2]);
}

bool is_output(const __ptrace_syscall_info &call)
{
	return (call.entry.nr == SYS_write || call.entry.nr == SYS_writev) && call.entry.args[0] == 1;
}

// Bytes a write or writev to standard output hands the kernel: a writev
// counts as one write of all its buffers, as stdio uses it for one line.
std::uint64_t output_size(pid_t pid, const __ptrace_syscall_info &call)
{
	const auto *args = call.entry.args;
	if (call.entry.nr == SYS_write)
		return args[2];
	std::uint64_t size = 0;
	for (std::uint64_t i = 0; i < args[2]; ++i)
		size += peek(pid, args[1] + 2 * machine_word * i + machine_word);
	return size;
}

void log_call(const Options &opt, pid_t pid, const __ptrace_syscall_info &call, long result)
{
	if (opt.log == nullptr)
		return;
	const auto *args = call.entry.args;
	std::uint64_t size = is_output(call) ? output_size(pid, call) : 0;
	if (call.entry.nr == SYS_sched_getaffinity)
		std::fprintf(opt.log, "sched_getaffinity size=%llu result=%ld\n",
			     static_cast<unsigned long long>(args[1]), result);
	else if (is_output(call))
		std::fprintf(opt.log, "write fd=1 size=%llu\n", static_cast<unsigned long long>(size));
	std::fflush(opt.log);
}

// The descriptors the program holds, read while it is stopped at exec.
void log_descriptors(const Options &opt, pid_t pid)
{
	if (opt.log == nullptr)
		return;
	std::string path = "/proc/" + std::to_string(pid) + "/fd";
	DIR *dir = opendir(path.c_str());
	if (dir == nullptr)
		die(path.c_str());
	std::vector<long> fds;
	while (const dirent *entry = readdir(dir))
		if (entry->d_name[0] != '.')
			fds.push_back(std::strtol(entry->d_name, nullptr, 10));
	closedir(dir);
	std::sort(fds.begin(), fds.end());
	for (long fd : fds)
		std::fprintf(opt.log, "fd %ld\n", fd);
	std::fflush(opt.log);
}

void set_result(pid_t pid, long result, bool skip)
{
	user_regs_struct regs{};
	if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
		die("PTRACE_GETREGS");
	if (skip)
		skip_call(regs);
	else
		set_return(regs, result);
	if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0)
		die("PTRACE_SETREGS");
}

pid_t start(const Options &opt)
{
	char **command = opt.command;
	pid_t pid = fork();
	if (pid < 0)
		die("fork");
	if (pid == 0) {
		if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
			die("PTRACE_TRACEME");
		// LeakSanitizer stops the world with ptrace, which a traced
		// process cannot; the rest of a sanitized build still checks.
		std::string asan = "detect_leaks=0";
		if (const char *old = std::getenv("ASAN_OPTIONS"))
			asan = std::string(old) + ":" + asan;
		setenv("ASAN_OPTIONS", asan.c_str(), 1);
		rlimit stack{static_cast<rlim_t>(opt.stack), static_cast<rlim_t>(opt.stack)};
		if (opt.stack != 0 && setrlimit(RLIMIT_STACK, &stack) != 0)
			die("setrlimit");
		raise(SIGSTOP);
		// cppcheck-suppress unreachableCode ; raise returns once the tracer resumes
		execvp(command[0], command);
		die(command[0]);
	}
	int status = 0;
	if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
		die("waitpid");
	long flags = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
	if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, flags) != 0)
		die("PTRACE_SETOPTIONS");
	return pid;
}

// A system call from its entry stop to its exit stop.
struct Call {
	__ptrace_syscall_info info{};
	bool faked = false;
};

// At entry a faked call is skipped; at its exit it gets the answer.
void on_syscall_stop(const Options &opt, pid_t pid, Call &call)
{
	__ptrace_syscall_info info{};
	if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
		die("PTRACE_GET_SYSCALL_INFO");
	if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
		call = {info, is_faked(opt, info.entry.nr)};
		if (call.faked)
			set_result(pid, 0, true);
		else if (is_output(info))
			log_call(opt, pid, info, 0);
	} else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
		long result = call.faked ? answer(opt, pid, call.info) : static_cast<long>(info.exit.rval);
		if (call.faked)
			set_result(pid, result, false);
		if (call.info.entry.nr == SYS_sched_getaffinity)
			log_call(opt, pid, call.info, result);
		call.faked = false;
	}
}

// Runs the traced program to its end and returns its wait status.
int trace(const Options &opt, pid_t pid)
{
	Call call;
	int signal = 0;
	for (;;) {
		if (ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0)
			die("PTRACE_SYSCALL");
		signal = 0;
		int status = 0;
		if (waitpid(pid, &status, 0) != pid)
			die("waitpid");
		if (WIFEXITED(status) || WIFSIGNALED(status))
			return status;
		if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
			log_descriptors(opt, pid);
			if (opt.no_cpu)
				hide_vdso(pid);
		} else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
			on_syscall_stop(opt, pid, call);
		} else {
			signal = WSTOPSIG(status);
		}
	}
}

} // namespace

int main(int argc, char **argv)
{
	Options opt = parse_options(argc, argv);
	int status = trace(opt, start(opt));
	if (WIFSIGNALED(status)) {
		std::signal(WTERMSIG(status), SIG_DFL);
		raise(WTERMSIG(status));
	}
	return WEXITSTATUS(status);
}
