// The built-in announcement configuration, in the page's JSON form.

namespace radio {

extern const char kTemplatesJSON[];
const char kTemplatesJSON[] = R"json({
  "store": {"name": "Brisvane Demo", "unit": "0001", "stream": ""},
  "lists": {
    "setor": ["açougue", "padaria", "hortifruti", "peixaria", "frios e laticínios", "bebidas", "mercearia",
              "limpeza", "perfumaria", "caixa 1", "caixa 2", "caixa 3", "caixa 4", "caixa 5", "caixa 6",
              "caixa 7", "caixa 8", "SAC", "gerência", "depósito", "estacionamento"],
    "modelo": ["Gol", "Onix", "HB20", "Palio", "Uno", "Celta", "Corsa", "Fiesta", "Ka", "Sandero", "Logan",
               "Fox", "Polo", "Virtus", "Voyage", "Saveiro", "Strada", "Toro", "Argo", "Mobi", "Cronos",
               "Prisma", "Cruze", "Tracker", "Kicks", "Creta", "Compass", "Renegade", "Corolla", "Hilux"],
    "cor": ["prata", "branco", "preto", "vermelho", "cinza", "azul", "verde", "amarelo", "bege", "marrom",
            "vinho", "laranja"]
  },
  "vignettes": [
    {"id": "sino", "name": "Sino", "hint": "Toque curto de sino", "duration": 1.5,
     "prompt": "A short, clear bell chime, two soft strikes, warm and friendly, for a store announcement"},
    {"id": "aeroporto", "name": "Aeroporto", "hint": "Chamada de três notas", "duration": 2.5,
     "prompt": "A classic airport public address chime, three ascending notes, clean and calm"},
    {"id": "acorde", "name": "Acorde", "hint": "Acorde suave de piano", "duration": 1.2,
     "prompt": "A single gentle major piano chord with a soft decay, inviting and bright"}
  ],
  "categories": [
    {"id": "padaria", "name": "Padaria", "eyebrow": "Avisos da padaria", "sub": "Pão quente e fornadas",
     "presets": [
       {"id": "pao-quente", "name": "Pão quente", "art": "🥖",
        "text": "Atenção, clientes: acabou de sair pão quentinho na nossa padaria!"},
       {"id": "pao-15", "name": "Pão em 15 minutos", "art": "⏱️",
        "text": "Em quinze minutos sai uma nova fornada de pão francês na padaria."},
       {"id": "fornada", "name": "Nova fornada", "art": "🍞",
        "text": "Nova fornada de pães e bolos esperando por você na padaria!"}
     ]},
    {"id": "institucional", "name": "Institucional", "eyebrow": "Chamada de funcionário",
     "sub": "Chame um colaborador a um setor", "presets": [],
     "form": {"template": "Atenção {funcionario}, favor comparecer ao {setor}.", "repeat": 1,
              "fields": [
                {"id": "funcionario", "label": "Funcionário", "type": "text", "placeholder": "Nome",
                 "minLength": 2},
                {"id": "setor", "label": "Setor", "type": "select", "list": "setor"}
              ]}},
    {"id": "estacionamento", "name": "Estacionamento", "eyebrow": "Chamada de veículo",
     "sub": "Chame o proprietário de um veículo", "presets": [],
     "form": {"template": "Atenção proprietário do veículo {modelo} {cor}, placa {placa}, favor comparecer ao estacionamento.",
              "templateRepeat": "Proprietário do veículo {modelo} {cor}, placa {placa}, favor comparecer ao estacionamento.",
              "repeat": 2,
              "fields": [
                {"id": "modelo", "label": "Modelo", "type": "select", "list": "modelo"},
                {"id": "cor", "label": "Cor", "type": "select", "list": "cor"},
                {"id": "placa", "label": "Placa", "type": "plate", "placeholder": "ABC1D23",
                 "minLength": 7, "maxLength": 7}
              ]}},
    {"id": "livre", "name": "Texto livre", "eyebrow": "Aviso livre", "sub": "Escreva o seu próprio aviso",
     "presets": [],
     "freeform": {"placeholder": "Digite o aviso", "minLength": 3, "maxLength": 400,
                  "suggestions": [
                    "Atenção, clientes: aproveitem as ofertas do dia em todas as seções.",
                    "Informamos que a loja fechará em quinze minutos. Agradecemos a preferência.",
                    "Colaboradores, favor verificar a reposição das gôndolas."
                  ]}}
  ],
  "defaults": {
    "modelId": "eleven_multilingual_v2",
    "duckLevel": 10,
    "spotDuckLevel": 0,
    "fadeDownMs": 400,
    "fadeUpMs": 800,
    "voices": {"padaria": "UaeEQHfiDI8l58WWXiwS", "institucional": "7iqXtOF3wl3pomwXFY7G",
               "estacionamento": "m151rjrbWXbBqyq56tly", "livre": "4NRXT5DGqWzIcL6iVqtF"},
    "vignette": "sino",
    "vignetteEnabled": {"padaria": true, "institucional": true, "estacionamento": false, "livre": true},
    "chimeEnabled": true,
    "debug": false
  }
})json";

}  // namespace radio
