// placeholder until the window is built
