/* The smallest Windows program: the executables of PeResource_test carry
   its code and the resources of one of the .rc files here. */
int main(void)
{
    return 0;
}
