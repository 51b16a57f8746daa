/* The library that unloadable_program needs and never finds. */
int qv_absent_library_answer(void) {
  return 0;
}
