// Levers for the tests of content/: a PNG writer that fails on purpose. The program never calls
// these; they are kept out of the subsystem's own headers, which declare only its interface.
#pragma once

// While on, every whole-picture write stops after the signature and reports a failed stream, as
// a full disk would.
void png_writer_set_test_failure(int on);
