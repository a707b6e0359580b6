/* Builds the public header as C: cartridges may be written in either language. */
#include "qvn.h"

int qvn_c_header_check(void) {
  TextStyle style = {0};
  InputBinding binding = {1, 65, 0};
  (void)style;
  (void)binding;
  return qvn_screen_width > 0;
}
