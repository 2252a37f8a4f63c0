// The project's one LeakSanitizer suppression list. Included by the source
// files whose programs load GLib: GStreamer's start (media/gstreamer.cc),
// which every program that uses GStreamer calls, and the engine's transport
// loader, which loads a module that does. LeakSanitizer
// reads its suppressions from the program, not from a loaded module, so the
// function has to be part of the program itself.
//
// GLib allocates a block in its library constructor and never frees it, so
// LeakSanitizer would report a leak at the exit of every program that loads
// GLib. GLib is built without frame pointers, so the report's stack ends in
// GLib and cannot be matched more narrowly than by the library's name.
//
// Weak: a program that links both includers has two equal definitions, of
// which the linker keeps one. Programs built without the sanitizer never
// call it.
#ifndef BASE_INTERNAL_SANITIZER_LEAK_SUPPRESSIONS_H_
#define BASE_INTERNAL_SANITIZER_LEAK_SUPPRESSIONS_H_

extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n";
}

#endif  // BASE_INTERNAL_SANITIZER_LEAK_SUPPRESSIONS_H_
