// A sorting layer of the project, named by its unique ID (0 is the default
// layer); its value orders renderers, the default layer's value being 0.
namespace KorviEngine
{
    public partial struct SortingLayer
    {
        int m_Id;

        public int id { get { return m_Id; } }
        public string name { get { return IDToName(m_Id); } }
        public int value { get { return GetLayerValueFromID(m_Id); } }

        public static SortingLayer[] layers
        {
            get
            {
                int[] ids = GetSortingLayerIDsInternal();
                SortingLayer[] result = new SortingLayer[ids.Length];
                for (int i = 0; i < ids.Length; i++)
                    result[i].m_Id = ids[i];
                return result;
            }
        }
    }
}
