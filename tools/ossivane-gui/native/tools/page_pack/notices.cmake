# Writes the third-party notices: the header, then each license text from the npm packages.
file(READ ${HEAD} text)
foreach(item "lightweight-charts/LICENSE|Lightweight Charts: Apache License 2.0"
             "@twemoji/svg/license|@twemoji/svg: MIT License")
  string(REPLACE "|" ";" parts "${item}")
  list(GET parts 0 path)
  list(GET parts 1 title)
  file(READ ${NPM}/${path} license)
  string(APPEND text "==============================================================================\n"
                     "${title}\n"
                     "==============================================================================\n\n"
                     "${license}\n")
endforeach()
file(WRITE ${OUT} "${text}")
