/* The cheapest whole process there is: exec, then exit at once. */
int main(void)
{
	return 0;
}
