// The comparison for the benchmark's first-frame figure: an ncurses program that draws a
// full 80x25 screen of text in colour as soon as it starts, then waits for a key. The
// bottom row ends with "ncurses screen done", so the benchmark knows the frame is whole.
#include <curses.h>

int main(void) {
  initscr();
  raw();
  noecho();
  start_color();
  init_pair(1, COLOR_YELLOW, COLOR_BLUE);
  init_pair(2, COLOR_WHITE, COLOR_BLACK);
  for (int row = 0; row < 25 && row < LINES; ++row) {
    attrset(COLOR_PAIR(row % 2 ? 1 : 2));
    for (int column = 0; column < 80 && column < COLS; ++column) mvaddch(row, column, 'A' + (row + column) % 26);
  }
  attrset(COLOR_PAIR(2));
  mvaddstr(LINES < 25 ? LINES - 1 : 24, 0, "ncurses screen done");
  refresh();
  getch();
  endwin();
  return 0;
}
