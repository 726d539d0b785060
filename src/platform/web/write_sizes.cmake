# Writes DIR/sizes.json: { "name": bytes, ... } for each of FILES in DIR.
set(entries "")
foreach(file IN LISTS FILES)
  file(SIZE "${DIR}/${file}" bytes)
  list(APPEND entries "\"${file}\": ${bytes}")
endforeach()
list(JOIN entries ", " joined)
file(WRITE "${DIR}/sizes.json" "{ ${joined} }\n")
