[Monkey's Audio Image Link File]
Image File=disc.ape
Start Block=0
Finish Block=44100
