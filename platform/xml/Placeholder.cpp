// placeholder until the stand-in is built
