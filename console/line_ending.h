// Whether a line end follows a printed text: the same word for the console's PrintText and
// for the screen model that carries it out.
#pragma once

enum class LineEnding { None, After };
