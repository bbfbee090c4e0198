// Kestrune: the desktop client of a self-hosted voice and text chat service.

#include "app/startup.hpp"

int main(int argc, char** argv) { return kestrune::app::run(argc, argv); }
