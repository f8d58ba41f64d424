// Build constants of the program: solver, version and build stamp.
#pragma once

#define KORVO_VERSION_TEXT "Richards 0.1.0 (sources of 2026-12-25), built " __DATE__ " " __TIME__
