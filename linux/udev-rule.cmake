# The udev rule, written for the vendor text of the build, so that it
# matches that manufacturer string and nothing wider. What udev does to a
# match value (checked with udevadm test, udev 252), and so what is done
# here:
#  - e"..." takes C escapes: a backslash or a quote goes in as \x5c or \x22;
#  - a value with * ? or [ is a glob, in which a backslash takes the next
#    character as it is, so then \ * ? and [ each get one; without them it
#    is compared as it stands;
#  - | splits a value into alternatives and nothing escapes it: refused;
#  - $ and % are not substituted in a match value;
#  - trailing white space of the attribute is dropped unless the value ends
#    in some, so the != keys keep out a string that only adds it.
function(tarnivel_udev_rule vendor out)
  if(vendor MATCHES "[|]")
    message(FATAL_ERROR "TARNIVEL_VENDOR_TEXT \"${vendor}\" holds '|', which a udev rule cannot match: "
      "udev reads it as 'or'")
  endif()
  set(value "${vendor}")
  if(value MATCHES "[*?[]")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "*" "\\*" value "${value}")
    string(REPLACE "?" "\\?" value "${value}")
    string(REPLACE "[" "\\[" value "${value}")
  endif()
  string(REPLACE "\\" "\\x5c" value "${value}")
  string(REPLACE "\"" "\\x22" value "${value}")
  set(TARNIVEL_UDEV_MANUFACTURER "${value}")
  set(TARNIVEL_UDEV_MANUFACTURER_GUARD "")
  if(NOT vendor MATCHES " $")
    set(TARNIVEL_UDEV_MANUFACTURER_GUARD [[, ATTRS{manufacturer}!=e"* |*\t|*\v|*\f|*\r"]])
  endif()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/70-tarnivel.rules.in "${out}" @ONLY)
endfunction()
