/* A test library whose one function calls a function that no library
   defines. The loader opens it with lazy binding, which resolves the call
   only when it is made, but refuses it with immediate binding. */

void kravo_fixture_nowhere(void);

int kravo_fixture_calls_nowhere(void) {
  kravo_fixture_nowhere();
  return 1;
}
