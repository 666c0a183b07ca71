/* SPDX-License-Identifier: MIT */
/* A C program that does nothing: the cost of a C library's start-up and exit. */
int main(void)
{
	return 0;
}
