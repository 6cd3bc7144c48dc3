// Texts of moving one idea into a group from the responses feed.
export default {
  de: { ideaMove: { item: 'Idee „{idea}“ einer Gruppe zuordnen …', title: 'Idee einer Gruppe zuordnen' } },
  en: { ideaMove: { item: 'Put idea “{idea}” into a group …', title: 'Put the idea into a group' } },
}
