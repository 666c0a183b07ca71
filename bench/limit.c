/* SPDX-License-Identifier: MIT */
/*
 * The least any process can cost: no C library, no start-up, and the exit
 * system call as its first instructions.  Build with -static -nostdlib.
 */
void _start(void)
{
	__asm__ volatile("mov $60, %eax\n\txor %edi, %edi\n\tsyscall");
}
