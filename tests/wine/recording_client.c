/* A Windows console program standing in for the game client: it writes each argument it got,
   one "[arg]" line each, to "record.txt" in its working folder, waits until a file "go" appears
   there, and exits with status 7. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
  FILE* out = fopen("record.txt", "wb");
  if (!out) return 1;
  for (int i = 1; i < argc; ++i) fprintf(out, "[%s]\n", argv[i]);
  fclose(out);
  while (GetFileAttributesA("go") == INVALID_FILE_ATTRIBUTES) Sleep(20);
  return 7;
}
