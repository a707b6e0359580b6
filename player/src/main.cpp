#include "player_main.h"

int main(int argc, char** argv) { return quarn::player_main(argc, argv); }
