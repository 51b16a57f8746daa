/* Never runs: the dynamic loader cannot find the library it needs and ends the process first. */
int qv_absent_library_answer(void);

int main(void) {
  return qv_absent_library_answer();
}
